#include "engine/copy_job.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "engine/fan_out_copy.h"
#include "engine/file_walk.h"
#include "engine/gps.h"
#include "engine/internal/destination_job.h"
#include "engine/internal/progress_throttle.h"
#include "engine/job_settings.h"
#include "engine/media_types.h"
#include "engine/safe_copy.h"
#include "engine/temporary_copy_name.h"
#include "engine/volume_identity.h"
#include "offload/offload_record.h"
#include "offload/verdict.h"
#include "settings/log.h"
#include "settings/log_format.h"
#include "settings/os.h"

namespace tarnlow::engine {
namespace {

using internal::ScanEntry;

std::filesystem::path source_root_of(std::string_view source_drive) {
#ifdef _WIN32
  // "E:" alone names the current folder on E; its root is "E:\".
  if (source_drive.size() == 2 && source_drive[1] == ':') return std::string(source_drive) + "\\";
#endif
  return std::filesystem::path(source_drive);
}

struct Scan {
  std::vector<ScanEntry> entries;    // newest first
  std::vector<ScanEntry> untracked;  // files of the card that are not copied
  std::int64_t unreadable = 0;       // folders and files that could not be read
};

// What a computer, not a camera, leaves on a card ("._IMG_0001.JPG" is a
// Mac's note about IMG_0001.JPG, not a photo): not the card's content, so
// neither copied nor counted against formatting it.
bool system_file(std::string_view path, std::string_view name) {
  static constexpr std::string_view kNames[] = {".DS_Store", "Thumbs.db", "desktop.ini",
                                                ".metadata_never_index"};
  static constexpr std::string_view kFolders[] = {
      "/.Trashes/",        "/.Spotlight-V100/",           "/.fseventsd/",
      "/.TemporaryItems/", "/System Volume Information/", "/$RECYCLE.BIN/"};
  if (name.starts_with("._")) return true;
  for (const std::string_view each : kNames) {
    if (name == each) return true;
  }
  std::string generic(path);
  std::replace(generic.begin(), generic.end(), '\\', '/');
  for (const std::string_view folder : kFolders) {
    if (generic.find(folder) != std::string::npos) return true;
  }
  return false;
}

// Every tracked file of the card. What cannot be read is an error of its
// own, never passed over in silence: a card that fails in places must not be
// reported safe to format. Links out of the card are not followed.
Scan scan_source(const std::filesystem::path& root, const JobSettings& job,
                 const std::stop_token& cancel, internal::ProgressThrottle& progress) {
  Scan scan;
  WalkOptions options;
  options.confine_links_to = resolved_path(root);
  options.cancel = cancel;
  options.problem = [&scan](const WalkProblem& problem) {
    if (problem.kind == WalkProblem::Kind::kLinkOutside) {
      log::engine().info("Skipping {}: {}", log::printable(problem.path),
                         log::printable(problem.message));
      return;
    }
    log::engine().error("Failed to copy {}: {}", log::printable(problem.path),
                        log::printable(problem.message));
    ++scan.unreadable;
  };
  walk_files(
      root, [](std::string_view name) { return !is_temporary_copy_name(name); },
      [&scan, &progress, &job](const std::string& path, std::string_view name,
                               const FileInfo& info) {
        if (system_file(path, name)) return;
        if (!job.extensions.contains(to_lower_ascii(file_extension(name)))) {
          scan.untracked.push_back({info, path, std::string(name)});
          return;
        }
        scan.entries.push_back({info, path, std::string(name)});
        progress.progress().files_done = static_cast<std::int64_t>(scan.entries.size());
        progress.report();
      },
      options);
  std::sort(scan.untracked.begin(), scan.untracked.end(),
            [](const ScanEntry& a, const ScanEntry& b) { return a.path < b.path; });
  std::stable_sort(
      scan.entries.begin(), scan.entries.end(),
      [](const ScanEntry& a, const ScanEntry& b) { return a.info.mtime_ns > b.info.mtime_ns; });
  return scan;
}

void show_counts(const TransferStats& stats, DestinationProgress* shown) {
  shown->files_copied = stats.files_copied;
  shown->files_skipped = stats.files_skipped;
  shown->files_failed = stats.files_failed;
}

// The card's side of the job: each file read once for every destination
// that takes it, then verified and placed in each.
class CardJob {
 public:
  // all: every destination of the job, in the order of the progress's
  // destinations; destinations: those in use.
  CardJob(const JobSettings& job, const CopyOptions& options,
          const std::vector<internal::DestinationJob>& all,
          std::vector<internal::DestinationJob*> destinations, internal::ProgressThrottle& progress)
      : job_(job),
        options_(options),
        first_(all.data()),
        destinations_(std::move(destinations)),
        progress_(progress) {
    copier_.hash_always(job.write_ascmhl);
  }

  // False when a stop request abandoned the file half-way. file: the
  // entry's record, told what became of it in each destination.
  bool handle(const ScanEntry& entry, offload::CardFile& file) {
    JobProgress& progress = progress_.progress();
    progress.current_file = entry.name;
    const std::uint64_t bytes_before = progress.bytes_done;
    progress_.set_phase(JobPhase::kCopying);
    std::vector<Take> takes;
    std::vector<internal::DestinationJob*> to_confirm;
    hashed_now_ = false;
    for (internal::DestinationJob* destination : destinations_) {
      offload::CopyRecord& record = file.copies[index_of(destination)];
      try {
        internal::Decision decision = destination->decide(entry, options_.cancel);
        switch (decision.kind) {
          case internal::Decision::Kind::kCopy:
            std::filesystem::create_directories(decision.placement.folder);
            takes.push_back({destination, std::move(decision.placement), {}, {}});
            break;
          case internal::Decision::Kind::kNameTaken:
            record.state = offload::CopyState::kNameTaken;
            break;
          case internal::Decision::Kind::kDuplicate:
            record = {.state = decision.vouched != nullptr ? offload::CopyState::kFoundRecorded
                                                           : offload::CopyState::kFoundUnconfirmed,
                      .path = internal::generic_path(std::move(decision.existing.path)),
                      .size = entry.info.size,
                      .mtime_ns = decision.existing.mtime_ns};
            if (decision.vouched == nullptr) to_confirm.push_back(destination);
            break;
        }
      } catch (const std::exception& e) {
        if (options_.cancel.stop_requested()) return false;  // abandoned, not failed
        destination->failed(entry, e.what());
        record.state = offload::CopyState::kFailed;
      }
    }
    if (!takes.empty()) {
      const std::int64_t placed_before = placed();
      if (!copy(entry, takes, file)) return false;
      if (placed() > placed_before) {
        ++progress.files_copied;
        progress.bytes_copied += entry.info.size;
      }
    }
    // Skipped by name, size and time alone until their content is compared.
    if (!to_confirm.empty() && job_.verify_checksum && options_.confirm_duplicates &&
        !confirm(entry, to_confirm, file)) {
      return false;
    }
    ++progress.files_done;
    progress.bytes_done = bytes_before + entry.info.size * reads_per_file();
    for (const internal::DestinationJob* destination : destinations_) {
      show_counts(destination->stats(), &slot(destination));
    }
    progress_.report();
    return true;
  }

 private:
  // A destination taking the file, its copy once made and, from the
  // fan-out, that copy read back.
  struct Take {
    internal::DestinationJob* destination;
    internal::Placement placement;
    TempCopy copy;
    std::optional<DeviceRead> read_back;
  };

  // Copies placed so far, in all destinations.
  std::int64_t placed() const {
    std::int64_t files = 0;
    for (const internal::DestinationJob* destination : destinations_) {
      files += destination->stats().files_copied;
    }
    return files;
  }

  std::size_t index_of(const internal::DestinationJob* destination) const {
    return static_cast<std::size_t>(destination - first_);
  }

  DestinationProgress& slot(const internal::DestinationJob* destination) {
    return progress_.progress().destinations[index_of(destination)];
  }

  // Reads the existing copies found as duplicates (and the card's file,
  // unless this job read it already) and compares their content. False when
  // a stop request ended it.
  bool confirm(const ScanEntry& entry, const std::vector<internal::DestinationJob*>& found,
               offload::CardFile& file) {
    std::vector<std::filesystem::path> paths;
    for (const internal::DestinationJob* destination : found) {
      paths.emplace_back(file.copies[index_of(destination)].path);
    }
    JobProgress& progress = progress_.progress();
    const std::uint64_t bytes_before = progress.bytes_done;
    const bool card_read = hashed_now_;
    ReadTogether reads =
        read_together(card_read ? std::filesystem::path() : std::filesystem::path(entry.path),
                      paths, options_.cancel, [&](std::uintmax_t bytes) {
                        progress.bytes_done = bytes_before + bytes;
                        progress_.report();
                      });
    if (options_.cancel.stop_requested()) return false;
    if (!card_read) {
      if (!reads.file.status.is_ok() || reads.file.bytes != entry.info.size) {
        log::engine().warn("Could not read {} to compare it with its existing copies: {}",
                           log::printable(entry.path),
                           log::printable(reads.file.status.is_ok() ? "it changed while it was read"
                                                                    : reads.file.status.message()));
        return true;
      }
      file.sha256 = reads.file.digest;
      file.xxh128 = reads.file.xxh128;
    }
    for (std::size_t i = 0; i < found.size(); ++i) {
      offload::CopyRecord& record = file.copies[index_of(found[i])];
      const DeviceRead& read = reads.others[i];
      if (!read.status.is_ok()) {
        log::engine().warn("Could not compare {} with {}: {}", log::printable(record.path),
                           log::printable(entry.path), log::printable(read.status.message()));
      } else if (read.digest == file.sha256 && read.bytes == entry.info.size) {
        record.state = offload::CopyState::kFoundConfirmed;
      } else {
        record.state = offload::CopyState::kFoundDifferent;
        found[i]->differs(entry, record.path);
      }
    }
    return true;
  }

  void show_takes(const std::vector<Take>& takes, DestinationState state) {
    for (const Take& take : takes) slot(take.destination).state = state;
  }

  bool copy(const ScanEntry& entry, std::vector<Take>& takes, offload::CardFile& file) {
    JobProgress& progress = progress_.progress();
    const std::uint64_t bytes_before = progress.bytes_done;
    // The card's reads of the file: its copy's, then its verification's.
    const auto read_so_far = [&](std::uintmax_t bytes) {
      if (bytes > entry.info.size) {
        progress_.set_phase(JobPhase::kVerifying);
        show_takes(takes, DestinationState::kVerifying);
      }
      progress.bytes_done = bytes_before + bytes;
      progress_.report();
    };
    std::vector<std::filesystem::path> folders;
    for (const Take& take : takes) {
      take.destination->copying(entry, take.placement);
      folders.push_back(take.placement.folder);
    }
    FanOut read;
    try {
      // The kernel's copy gives no digest: alone, a file is hashed by its
      // verification's read, and without one through the fan-out when a
      // manifest needs its hash.
      const bool alone = takes.size() == 1 && (job_.verify_checksum || !job_.write_ascmhl);
      read = alone ? copy_alone(entry, folders[0], read_so_far)
                   : copier_.copy(entry.path, entry.info, folders, job_.verify_checksum,
                                  options_.cancel, read_so_far, options_.after_copy);
    } catch (const std::exception& e) {  // out of memory or threads
      read.source = IoStatus::error(e.what());
    }
    if (options_.cancel.stop_requested()) return false;  // abandoned, not failed
    for (std::size_t i = 0; i < takes.size(); ++i) {
      const IoStatus& status = read.source.is_ok() ? read.copy_status[i] : read.source;
      if (!status.is_ok()) {
        takes[i].destination->failed(entry, status.message());
        file.copies[index_of(takes[i].destination)].state = offload::CopyState::kFailed;
        continue;
      }
      takes[i].copy = std::move(read.copies[i]);
      if (i < read.copies_again.size()) takes[i].read_back = std::move(read.copies_again[i]);
    }
    std::erase_if(takes, [](const Take& take) { return take.copy.path().empty(); });
    if (takes.empty()) return true;

    std::optional<Verified> verified;
    if (job_.verify_checksum) {
      progress_.set_phase(JobPhase::kVerifying);
      show_takes(takes, DestinationState::kVerifying);
      progress_.report();
      std::vector<const TempCopy*> copies;
      std::vector<DeviceRead> read_back;
      for (Take& take : takes) {
        take.destination->verifying(entry);
        copies.push_back(&take.copy);
        if (take.read_back) read_back.push_back(std::move(*take.read_back));
      }
      try {
        // The fan-out read everything again already; one copy alone is read
        // back now, with the source.
        verified = read.source_again ? compare_reads({.status = IoStatus::ok(),
                                                      .digest = read.digest,
                                                      .xxh128 = read.xxh128,
                                                      .bytes = entry.info.size},
                                                     *read.source_again, read_back, entry.info.size)
                                     : verify_copies(entry.path, {}, copies, entry.info.size,
                                                     options_.cancel, [&](std::uintmax_t again) {
                                                       read_so_far(entry.info.size + again);
                                                     });
      } catch (const std::exception& e) {  // out of threads
        verified.emplace();
        verified->source = IoStatus::error(e.what());
      }
      if (options_.cancel.stop_requested()) return false;
    }
    // The card's hashes, from the read the copies rest on.
    if (verified && verified->source.is_ok() && verified->source_equal) {
      file.sha256 = verified->sha256;
      file.xxh128 = verified->xxh128;
      hashed_now_ = true;
    } else if (!verified && !read.digest.empty()) {
      file.sha256 = read.digest;
      file.xxh128 = read.xxh128;
      hashed_now_ = true;
    }
    std::optional<bool> has_gps;  // read once, for every destination
    for (std::size_t i = 0; i < takes.size(); ++i) {
      Take& take = takes[i];
      offload::CopyRecord& record = file.copies[index_of(take.destination)];
      record.state = offload::CopyState::kFailed;
      if (verified) {
        // A card that gave other bytes the second time fails every copy.
        if (!verified->source.is_ok()) {
          take.destination->failed(entry, verified->source.message());
          continue;
        }
        if (!verified->copy_status[i].is_ok()) {
          take.destination->failed(entry, verified->copy_status[i].message());
          continue;
        }
        if (!verified->source_equal || !verified->copy_equal[i]) {
          take.destination->mismatch(entry);
          continue;
        }
      }
      if (const IoStatus placed =
              place_copy(take.copy, take.placement.target, take.placement.replace);
          !placed.is_ok()) {
        take.destination->failed(entry, placed.message());
        continue;
      }
      if (verified) take.destination->verified(entry);
      if (!has_gps) has_gps = extract_gps_coordinates(entry.path).has_value();
      FileInfo placed = entry.info;
      stat_file(take.placement.target, &placed);
      record = {
          .state = verified ? offload::CopyState::kCopied : offload::CopyState::kCopiedUnverified,
          .path = take.placement.target.generic_string(),
          .size = placed.size,
          .mtime_ns = placed.mtime_ns};
      take.destination->copied(entry, take.placement.target, placed, *has_gps, file.xxh128);
    }
    show_takes(takes, DestinationState::kCopying);
    return true;
  }

  // One destination: the system copies in the kernel, the bytes never pass
  // through here (a fifth faster from the page cache). No digest of that
  // read: the verification compares the copy with the source read again.
  FanOut copy_alone(const ScanEntry& entry, const std::filesystem::path& folder,
                    const std::function<void(std::uintmax_t)>& read_so_far) const {
    FanOut read;
    read.copies.resize(1);
    read.copy_status.push_back(copy_to_temp(entry.path, entry.info, folder, &read.copies[0],
                                            options_.cancel, read_so_far));
    if (read.copy_status[0].is_ok() && options_.after_copy) {
      options_.after_copy(read.copies[0].path());
    }
    return read;
  }

  // The card's reads of a file: its copy, and its verification.
  std::uint64_t reads_per_file() const { return job_.verify_checksum ? 2 : 1; }

  const JobSettings& job_;
  const CopyOptions& options_;
  const internal::DestinationJob* const first_;
  const std::vector<internal::DestinationJob*> destinations_;
  internal::ProgressThrottle& progress_;
  FanOutCopier copier_;
  bool hashed_now_ = false;  // the current file's hashes come from this job's read
};

// The job stopped before its file loop: nothing was copied and nothing
// counted in any destination that was reached.
void interrupted_before_files(const std::string& shown_label, std::string_view while_doing,
                              const std::vector<internal::DestinationJob*>& live,
                              const std::vector<internal::DestinationJob>& all,
                              std::vector<CopyResult>* results,
                              internal::ProgressThrottle& progress) {
  log::engine().info("Interrupted processing {} while {}.", shown_label, while_doing);
  for (const internal::DestinationJob* destination : live) {
    const auto i = static_cast<std::size_t>(destination - all.data());
    (*results)[i].outcome = JobOutcome::kInterrupted;
    progress.progress().destinations[i].state = DestinationState::kFailed;
  }
  progress.report(true);
}

std::string joined(const std::vector<std::string>& texts) {
  std::string text;
  for (const std::string& each : texts) text += (text.empty() ? "" : ", ") + each;
  return text;
}

// The card's path of a file on it, '/' between folders. The scan's paths
// all begin with the root's.
std::string card_path(const std::string& root, const std::string& path) {
  std::string relative = path.substr(std::min(path.size(), root.size()));
  relative.erase(0, relative.find_first_not_of("/\\"));
  std::replace(relative.begin(), relative.end(), '\\', '/');
  return relative;
}

// The card's offload as the scan found it: every tracked file not reached
// yet in each destination in use (failed in those that could not be used),
// and the untracked files.
offload::CardOffload card_offload(std::string_view label, const std::filesystem::path& root,
                                  const JobSettings& job,
                                  const std::vector<internal::DestinationJob>& all,
                                  const std::vector<internal::DestinationJob*>& live,
                                  const Scan& scan) {
  offload::CardOffload card;
  const std::string root_text = root.string();
  card.label = std::string(label);
  card.volume_id = volume_identity(root);
  card.verified = job.verify_checksum;
  card.unreadable = scan.unreadable;
  std::vector<offload::CopyRecord> copies;
  for (const internal::DestinationJob& destination : all) {
    const bool used = std::find(live.begin(), live.end(), &destination) != live.end();
    card.destinations.push_back(destination.configured());
    card.usable.push_back(used);
    copies.push_back({.state = used ? offload::CopyState::kNotReached : offload::CopyState::kFailed,
                      .path = {},
                      .size = 0,
                      .mtime_ns = 0});
  }
  card.files.reserve(scan.entries.size() + scan.untracked.size());
  const auto add = [&](const ScanEntry& entry, bool tracked) {
    card.files.push_back({.path = card_path(root_text, entry.path),
                          .size = entry.info.size,
                          .mtime_ns = entry.info.mtime_ns,
                          .tracked = tracked,
                          .sha256 = {},
                          .xxh128 = {},
                          .copies = tracked ? copies : std::vector<offload::CopyRecord>()});
  };
  for (const ScanEntry& entry : scan.entries) add(entry, true);
  for (const ScanEntry& entry : scan.untracked) add(entry, false);
  return card;
}

// The offload record for one card's job, kept on a thread of its own: it
// opens the record and reads what it vouches for under each destination
// while the job indexes and scans, then adds each file as the job finishes
// it, so that the job's end waits only for the commit. All of it stands or
// none: one transaction, committed with the verdict. A record that cannot
// be used costs one ERROR line, never the ingest; the card's verdict is
// then "unknown", never "safe".
class Record {
 public:
  Record(const std::filesystem::path& file, std::vector<std::filesystem::path> folders)
      : file_(file) {
    if (file.empty()) {
      problem_ = "no offload record is kept";
      loaded_ = true;
      return;
    }
    writer_ = std::jthread([this, folders = std::move(folders)] { run(folders); });
  }

  ~Record() {
    {
      const std::lock_guard lock(mutex_);
      ending_ = true;
    }
    wake_.notify_all();
  }

  // Gives each destination (those of the folders, in order) what the record
  // knows under it, once it is read.
  void vouch_for(const std::vector<internal::DestinationJob*>& destinations) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return loaded_; });
    for (std::size_t i = 0; i < destinations.size() && i < known_.size(); ++i) {
      destinations[i]->set_known(std::move(known_[i]));
    }
  }

  // The card whose files are to be added; card must stay put until keep().
  void start(const offload::CardOffload& card) {
    {
      const std::lock_guard lock(mutex_);
      card_ = &card;
    }
    wake_.notify_all();
  }

  // The card's files before `files` are done with: the writer may add them.
  // It is woken for a batch, not for every file.
  void done_with(std::size_t files) {
    const std::lock_guard lock(mutex_);
    ready_ = files;
    if (waiting_ && ready_ >= woken_at_ + 256) {
      woken_at_ = ready_;
      wake_.notify_all();
    }
  }

  offload::Verdict keep(const offload::CardOffload& card) {
    if (writer_.joinable()) {
      done_with(card.files.size());
      {
        const std::lock_guard lock(mutex_);
        ending_ = true;
      }
      wake_.notify_all();
      writer_.join();
    }
    if (!record_) return fail(card);
    offload::Verdict verdict = offload::judge(card);
    try {
      record_->commit(card, verdict.line);
    } catch (const std::exception& e) {
      error_ = e.what();
      return fail(card);
    }
    return verdict;
  }

 private:
  void run(const std::vector<std::filesystem::path>& folders) {
    std::vector<absl::flat_hash_map<std::uint64_t, offload::Voucher>> known;
    try {
      record_.emplace(file_);
      for (const auto& folder : folders) known.push_back(record_->vouchers_under(folder));
    } catch (const std::exception& e) {
      error_ = e.what();
      record_.reset();
    }
    std::unique_lock lock(mutex_);
    known_ = std::move(known);
    loaded_ = true;
    wake_.notify_all();
    if (!record_) return;
    // Earlier cards' records go into the database once this job handles its
    // files: one thread of the job works then, and this one has a core.
    wake_.wait(lock, [&] { return ending_ || card_ != nullptr; });
    if (card_ == nullptr) return;  // the job ended before its files
    lock.unlock();
    record_->checkpoint();
    lock.lock();
    std::size_t written = 0;
    std::size_t flushed = 0;
    for (;;) {
      waiting_ = true;
      wake_.wait(lock, [&] { return ending_ || (card_ != nullptr && ready_ > written); });
      waiting_ = false;
      if (card_ == nullptr) return;  // the job ended before its files
      const offload::CardOffload& card = *card_;
      const std::size_t until = ready_;
      const bool last = ending_ && until == ready_;
      lock.unlock();
      try {
        if (written == 0) record_->begin(card);
        for (; written < until; ++written) record_->add_file(card.files[written]);
        // Written out here, the rows leave the commit at the job's end
        // little to do; not after every batch, which would rewrite the
        // tables' last pages each time.
        if (!last && written - flushed >= 2048) {
          record_->flush();
          flushed = written;
        }
      } catch (const std::exception& e) {
        record_->roll_back();
        error_ = e.what();
        record_.reset();
        return;
      }
      lock.lock();
      if (last && written == ready_) return;
    }
  }

  offload::Verdict fail(const offload::CardOffload& card) {
    if (!error_.empty()) {
      log::engine().error("The offload record {} cannot be used: {}",
                          log::printable(file_.string()), log::printable(error_));
      problem_ = "the offload record could not be kept";
      error_.clear();
    }
    record_.reset();
    return offload::unknown_verdict(card.label, problem_);
  }

  const std::filesystem::path file_;
  std::optional<offload::OffloadRecord> record_;
  std::string error_;  // why the record could not be used, not yet logged
  std::string problem_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<absl::flat_hash_map<std::uint64_t, offload::Voucher>> known_;
  bool loaded_ = false;
  bool waiting_ = false;
  bool ending_ = false;
  const offload::CardOffload* card_ = nullptr;
  std::size_t ready_ = 0;
  std::size_t woken_at_ = 0;
  std::jthread writer_;  // last: joined first
};

}  // namespace

std::vector<CopyResult> copy_files_to(const settings::SettingsManager& settings,
                                      std::string_view source_drive, std::string_view label,
                                      const std::vector<std::string>& destinations,
                                      const CopyOptions& options) {
  const JobSettings job_settings = read_job_settings(settings);
  // A folder named twice (two spellings, a link) would be written twice at
  // once: the repeats run afterwards as a job of their own and find the
  // files there, as they would with one job per destination.
  std::vector<std::size_t> first;
  std::vector<std::size_t> repeats;
  std::set<std::filesystem::path> folders;
  for (std::size_t i = 0; i < destinations.size(); ++i) {
    const auto folder = resolved_path(internal::destination_base(job_settings, destinations[i]));
    (folder.empty() || folders.insert(folder).second ? first : repeats).push_back(i);
  }
  if (!repeats.empty()) {
    std::vector<CopyResult> results(destinations.size());
    for (const auto& part : {first, repeats}) {
      if (options.cancel.stop_requested()) {  // the repeats were not reached
        for (const std::size_t i : part) results[i].outcome = JobOutcome::kInterrupted;
        continue;
      }
      std::vector<std::string> these;
      for (const std::size_t i : part) these.push_back(destinations[i]);
      auto done = copy_files_to(settings, source_drive, label, these, options);
      for (std::size_t k = 0; k < part.size(); ++k) results[part[k]] = std::move(done[k]);
    }
    return results;
  }

  const std::string shown_label = log::printable(label);
  const std::filesystem::path source_root = source_root_of(source_drive);
  const auto started_at = std::chrono::system_clock::now();
  std::vector<CopyResult> results(destinations.size());
  std::vector<internal::DestinationJob> all;
  all.reserve(destinations.size());
  std::vector<internal::DestinationJob*> live;
  for (const std::string& destination : destinations) {
    log::engine().info("Target Drive Found: {} ({}) -> {}", shown_label,
                       log::printable(source_drive), log::printable(destination));
    // With several destinations, each line about one file says which.
    all.emplace_back(job_settings, destination,
                     destinations.size() > 1 ? " [" + log::printable(destination) + "]" : "");
    if (all.back().prepare(source_root)) live.push_back(&all.back());
  }
  if (live.empty()) return results;
  std::error_code ec;
  if (!std::filesystem::exists(source_root, ec)) {
    log::engine().error("Source path {} does not exist.", log::printable(source_root.string()));
    return results;
  }

  JobProgress start{.label = std::string(label),
                    .destination = joined(destinations),
                    .phase = JobPhase::kIndexing,
                    .files_done = 0,
                    .files_total = 0,
                    .bytes_done = 0,
                    .bytes_total = 0,
                    .current_file = {},
                    .files_copied = 0,
                    .bytes_copied = 0,
                    .destinations = {}};
  for (const internal::DestinationJob& destination : all) {
    const bool used = std::find(live.begin(), live.end(), &destination) != live.end();
    start.destinations.push_back(
        {.destination = destination.configured(),
         .state = used ? DestinationState::kWaiting : DestinationState::kFailed,
         .files_copied = 0,
         .files_skipped = 0,
         .files_failed = 0});
  }
  internal::ProgressThrottle progress(options.progress, std::move(start));
  std::vector<std::filesystem::path> bases;
  for (const internal::DestinationJob* destination : live) bases.push_back(destination->base());
  Record record(options.offload_record.value_or(job_settings.offload_record), std::move(bases));
  const auto shown = [&](const internal::DestinationJob* destination) -> DestinationProgress& {
    return progress.progress().destinations[static_cast<std::size_t>(destination - all.data())];
  };
  for (internal::DestinationJob* destination : live) {
    progress.progress().destination = destination->configured();
    progress.progress().files_done = 0;
    shown(destination).state = DestinationState::kIndexing;
    progress.enter(JobPhase::kIndexing);
    destination->index(options.cancel, [&progress](std::size_t files) {
      progress.progress().files_done = static_cast<std::int64_t>(files);
      progress.report();
    });
    shown(destination).state = DestinationState::kWaiting;
    if (options.cancel.stop_requested()) {
      interrupted_before_files(shown_label, "indexing the destination", live, all, &results,
                               progress);
      return results;
    }
  }
  progress.progress().destination = joined(destinations);
  log::engine().info("Scanning {} for new media...", log::printable(source_root.string()));
  const auto started = std::chrono::steady_clock::now();
  progress.progress().files_done = 0;
  progress.enter(JobPhase::kScanning);
  const Scan scan = scan_source(source_root, job_settings, options.cancel, progress);
  if (options.cancel.stop_requested()) {
    interrupted_before_files(shown_label, "scanning the card", live, all, &results, progress);
    return results;
  }
  log::engine().info("Found {} media files. Processing newest first...", scan.entries.size());

  JobProgress& counts = progress.progress();
  counts.files_done = 0;
  counts.files_total = static_cast<std::int64_t>(scan.entries.size());
  // Bytes the card gives: each file once for its copy and, verifying, once
  // more to check it.
  for (const ScanEntry& entry : scan.entries) {
    counts.bytes_total += entry.info.size * (job_settings.verify_checksum ? 2 : 1);
  }
  // What could not be read of the card fails in every destination.
  for (internal::DestinationJob* destination : live) {
    destination->add_failures(scan.unreadable);
    shown(destination).state = DestinationState::kCopying;
    shown(destination).files_failed = scan.unreadable;
  }
  progress.enter(JobPhase::kCopying);
  record.vouch_for(live);
  offload::CardOffload card = card_offload(label, source_root, job_settings, all, live, scan);
  card.started = std::chrono::system_clock::to_time_t(started_at);
  record.start(card);
  CardJob job(job_settings, options, all, live, progress);
  std::size_t reached = 0;
  for (std::size_t i = 0; i < scan.entries.size(); ++i) {
    if (options.cancel.stop_requested() || !job.handle(scan.entries[i], card.files[i])) break;
    ++reached;
    record.done_with(reached);
  }

  counts.current_file.clear();
  progress.report(true);  // where the loop ended, however fast it ran
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const bool cancelled = options.cancel.stop_requested();
  card.finished = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  card.interrupted = cancelled && reached < scan.entries.size();
  const offload::Verdict verdict = record.keep(card);
  if (!cancelled && job_settings.generate_report) progress.enter(JobPhase::kReport);
  for (internal::DestinationJob* destination : live) {
    const CopyResult& result = results[static_cast<std::size_t>(destination - all.data())] =
        destination->finish(label, scan.entries.size(), reached, cancelled, elapsed, verdict);
    shown(destination).state =
        job_failed(result) ? DestinationState::kFailed : DestinationState::kDone;
    show_counts(destination->stats(), &shown(destination));
  }
  progress.report(true);  // how each destination ended
  log::engine().info("{}", log::printable(verdict.line));
  return results;
}

CopyResult copy_files(const settings::SettingsManager& settings, std::string_view source_drive,
                      std::string_view label, std::string_view dest_subfolder,
                      const CopyOptions& options) {
  return copy_files_to(settings, source_drive, label, {std::string(dest_subfolder)}, options)[0];
}

}  // namespace tarnlow::engine
