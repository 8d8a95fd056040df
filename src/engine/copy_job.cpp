#include "engine/copy_job.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_set.h>
#include <absl/hash/hash.h>

#include "engine/file_walk.h"
#include "engine/internal/card_job.h"
#include "engine/internal/card_scan.h"
#include "engine/internal/copy_hooks.h"
#include "engine/internal/destination_job.h"
#include "engine/internal/destination_volume.h"
#include "engine/internal/progress_throttle.h"
#include "engine/internal/record_writer.h"
#include "engine/job_settings.h"
#include "log/log.h"
#include "log/log_format.h"
#include "offload/offload_record.h"
#include "offload/verdict.h"
#include "platform/volume_probe.h"

namespace tarnlow::engine {
namespace {

using internal::CardScan;
using internal::DestinationJob;
using internal::ScanEntry;

std::string joined(const std::vector<std::string>& texts) {
  std::string text;
  for (const std::string& each : texts) text += (text.empty() ? "" : ", ") + each;
  return text;
}

// A folder named twice (two spellings, a link) would be written twice at
// once: the repeats run afterwards as a job of their own and find the files
// there, as they would with one job per destination. Nothing when no folder
// repeats.
std::optional<std::vector<CopyResult>> with_repeats_apart(
    const settings::SettingsManager& settings, const JobSettings& job,
    std::string_view source_drive, std::string_view label,
    const std::vector<std::string>& destinations, const CopyOptions& options) {
  std::vector<std::size_t> first;
  std::vector<std::size_t> repeats;
  std::set<std::filesystem::path> folders;
  for (std::size_t i = 0; i < destinations.size(); ++i) {
    const auto folder = resolved_path(internal::destination_base(job, destinations[i]));
    (folder.empty() || folders.insert(folder).second ? first : repeats).push_back(i);
  }
  if (repeats.empty()) return std::nullopt;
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

// Names on the card now that the scan did not see (a camera still writing,
// a file copied on by hand): names alone, no stat, on this thread alone. The
// scan's paths are kept as 64-bit hashes: a card of many small files costs
// little memory more.
std::int64_t files_appeared(const JobSettings& job, const std::filesystem::path& root,
                            const CardScan& scan, FileSystem& fs) {
  const std::string root_text = root.string();
  const auto key = [](std::string_view path) { return absl::HashOf(path); };
  absl::flat_hash_set<std::size_t> seen;
  seen.reserve(scan.entries.size() + scan.untracked.size());
  for (const ScanEntry& entry : scan.entries) seen.insert(key(entry.path));
  for (const ScanEntry& entry : scan.untracked) seen.insert(key(entry.path));
  std::int64_t appeared = 0;
  WalkOptions options;
  options.threads = 1;
  options.stat_files = false;
  options.file_system = &fs;
  // As the scan went: a link out of the card is not the card's.
  options.confine_links_to = resolved_path(root);
  walk_files(
      root, [](std::string_view) { return true; },
      [&](const std::string& path, std::string_view name, const FileInfo&) {
        if (!seen.contains(key(path)) && !internal::not_card_content(job, root_text, path, name)) {
          ++appeared;
        }
      },
      options);
  return appeared;
}

// One card's ingest into its destinations, step by step.
class CardIngest {
 public:
  CardIngest(const JobSettings& job, std::string_view source_drive, std::string_view label,
             const std::vector<std::string>& destinations, const CopyOptions& options)
      : job_(job),
        options_(options),
        label_(label),
        shown_label_(log::printable(label)),
        source_drive_(source_drive),
        destinations_(destinations),
        root_(internal::source_root_of(source_drive)),
        started_at_(std::chrono::system_clock::now()),
        results_(destinations.size()) {}

  std::vector<CopyResult> results() && { return std::move(results_); }

  // Each destination resolved, checked against the card and the others,
  // and made where missing. False when no destination can be used or the
  // card is gone.
  bool prepare() {
    all_.reserve(destinations_.size());
    for (const std::string& destination : destinations_) {
      log::engine().info("Target Drive Found: {} ({}) -> {}", shown_label_,
                         log::printable(source_drive_), log::printable(destination));
      // With several destinations, each line about one file says which.
      all_.emplace_back(job_, destination,
                        destinations_.size() > 1 ? " [" + log::printable(destination) + "]" : "",
                        file_system_of(options_));
    }
    // The record is opened meanwhile: it tells which drive each
    // destination was on before anything is made there.
    std::vector<std::filesystem::path> bases;
    for (const DestinationJob& destination : all_) bases.push_back(destination.base());
    record_.emplace(hooks_of(options_).offload_record.value_or(job_.offload_record),
                    std::move(bases));
    std::error_code ec;
    if (std::filesystem::exists(root_, ec)) {
      card_volume_ = platform::probe_volume(root_);
      // A folder standing in for a card is not the volume it lies on.
      if (card_volume_ && card_volume_->mount_point != resolved_path(root_)) card_volume_.reset();
    }
    const std::vector<bool> nested = nested_destinations();
    for (std::size_t i = 0; i < all_.size(); ++i) {
      if (nested[i]) continue;
      // A folder to be made waits for the record's word on its drive; one
      // that is there is checked against it once the record is read, while
      // the job indexes and scans.
      const bool made = std::filesystem::exists(all_[i].base(), ec);
      std::optional<offload::DestinationVolume> before;
      if (!made) before = volume_seen(i);
      if (all_[i].prepare(root_, card_volume_, made ? nullptr : &before)) {
        live_.push_back(&all_[i]);
        checked_later_.push_back(made);
      }
    }
    if (live_.empty()) {
      // Nothing to copy into, yet the card gets its word.
      judge_without_files();
      return false;
    }
    if (!std::filesystem::exists(root_, ec)) {
      log::engine().error("Source path {} does not exist.", log::printable(root_.string()));
      return false;
    }
    return true;
  }

  // What each destination holds; the record read meanwhile. False when
  // stopped.
  bool index() {
    progress_.emplace(options_.progress, first_progress());
    for (DestinationJob* destination : live_) {
      progress().destination = destination->configured();
      progress().files_done = 0;
      shown(destination).state = DestinationState::kIndexing;
      progress_->enter(JobPhase::kIndexing);
      destination->index(options_.cancel, [this](std::size_t files) {
        progress().files_done = static_cast<std::int64_t>(files);
        progress_->report();
      });
      shown(destination).state = DestinationState::kWaiting;
      if (options_.cancel.stop_requested()) {
        interrupted_before_files("indexing the destination");
        return false;
      }
    }
    return true;
  }

  // What the card holds. False when stopped.
  bool scan() {
    progress().destination = joined(destinations_);
    log::engine().info("Scanning {} for new media...", log::printable(root_.string()));
    started_ = std::chrono::steady_clock::now();
    progress().files_done = 0;
    progress_->enter(JobPhase::kScanning);
    scan_ = internal::scan_card(root_, job_, options_.cancel, *progress_, file_system_of(options_));
    if (options_.cancel.stop_requested()) {
      interrupted_before_files("scanning the card");
      return false;
    }
    const auto companions = std::count_if(scan_.entries.begin(), scan_.entries.end(),
                                          [](const ScanEntry& entry) { return entry.companion; });
    const std::size_t media = scan_.entries.size() - static_cast<std::size_t>(companions);
    if (companions == 0) {
      log::engine().info("Found {} media files. Processing newest first...", media);
    } else {
      log::engine().info("Found {} media files and {} companion files. Processing newest first...",
                         media, companions);
    }
    return true;
  }

  // Each tracked file, newest first, into every destination.
  void handle_files() {
    JobProgress& counts = progress();
    counts.files_done = 0;
    counts.files_total = static_cast<std::int64_t>(scan_.entries.size());
    // Bytes the card gives: each file once for its copy and, verifying, once
    // more to check it.
    for (const ScanEntry& entry : scan_.entries) {
      counts.bytes_total += entry.info.size * (job_.verify_checksum ? 2 : 1);
    }
    // Those whose drive the record could not be asked about before.
    for (std::size_t k = live_.size(); k-- > 0;) {
      if (checked_later_[k] && !live_[k]->on_its_drive(volume_seen(index_of(live_[k])))) {
        shown(live_[k]).state = DestinationState::kFailed;
        live_.erase(live_.begin() + static_cast<std::ptrdiff_t>(k));
      }
    }
    // What could not be read of the card fails in every destination.
    for (DestinationJob* destination : live_) {
      destination->add_failures(scan_.unreadable);
      shown(destination).state = DestinationState::kCopying;
      shown(destination).files_failed = scan_.unreadable;
    }
    progress_->enter(JobPhase::kCopying);
    record_->vouch_for(all_, live_);
    std::string volume =
        hooks_of(options_).card_identity.value_or(card_volume_ ? card_volume_->uuid : "");
    offload::CardOffload card =
        internal::card_offload(label_, root_, volume, job_, all_, live_, scan_);
    card.started = std::chrono::system_clock::to_time_t(started_at_);
    record_->start(std::move(card));
    internal::CardJob job(job_, options_, all_, live_, *progress_, std::move(volume));
    offload::CardOffload& recorded = record_->card();
    const std::vector<ScanEntry>& entries = scan_.entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      std::size_t companions = 0;
      if (!entries[i].companion) {
        while (i + 1 + companions < entries.size() && entries[i + 1 + companions].companion) {
          ++companions;
        }
      }
      if (options_.cancel.stop_requested() ||
          !job.handle(entries[i], recorded.files[i],
                      std::span<const ScanEntry>(entries).subspan(i + 1, companions))) {
        break;
      }
      ++reached_;
      record_->done_with(reached_);
    }
  }

  // The card's verdict kept in the record, each destination's summary,
  // result and report.
  void finish() {
    JobProgress& counts = progress();
    counts.current_file.clear();
    progress_->report(true);  // where the loop ended, however fast it ran
    const bool cancelled = options_.cancel.stop_requested();
    offload::CardOffload& card = record_->card();
    card.interrupted = cancelled && reached_ < scan_.entries.size();
    // Listed once more: what the card holds now and the scan did not see
    // has no copy anywhere.
    if (!card.interrupted)
      card.appeared = files_appeared(job_, root_, scan_, file_system_of(options_));
    const auto elapsed = std::chrono::steady_clock::now() - started_;
    card.finished = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    // The manifests before the verdict: a copy that no manifest lists, when
    // manifests are asked for, is not yet the copy the card can go for.
    std::set<std::string> unlisted;
    for (DestinationJob* destination : live_) {
      if (destination->write_history().failed) ++card.manifests_failed;
      unlisted.insert(destination->unlisted().begin(), destination->unlisted().end());
    }
    card.unlisted = static_cast<std::int64_t>(unlisted.size());
    const offload::Verdict verdict = record_->keep();
    if (!cancelled && job_.generate_report) progress_->enter(JobPhase::kReport);
    for (DestinationJob* destination : live_) {
      const CopyResult& result = results_[index_of(destination)] =
          destination->finish(label_, scan_.entries.size(), reached_, cancelled, elapsed, verdict);
      shown(destination).state =
          job_failed(result) ? DestinationState::kFailed : DestinationState::kDone;
      show_counts(destination);
    }
    // The card's word stands with every destination, those refused too.
    for (CopyResult& result : results_) result.format_verdict = verdict;
    progress_->report(true);  // how each destination ended
    log::engine().info("{}", log::printable(verdict.line));
  }

 private:
  JobProgress& progress() { return progress_->progress(); }

  // The drive destination i lay on when it was last used, from the record
  // (waited for).
  std::optional<offload::DestinationVolume> volume_seen(std::size_t i) {
    if (!volumes_) volumes_ = record_->volumes();
    return i < volumes_->size() ? (*volumes_)[i] : std::nullopt;
  }

  std::size_t index_of(const DestinationJob* destination) const {
    return static_cast<std::size_t>(destination - all_.data());
  }

  DestinationProgress& shown(const DestinationJob* destination) {
    return progress().destinations[index_of(destination)];
  }

  void show_counts(const DestinationJob* destination) {
    const TransferStats& stats = destination->stats();
    DestinationProgress& slot = shown(destination);
    slot.files_copied = stats.files_copied;
    slot.files_skipped = stats.files_skipped;
    slot.files_failed = stats.files_failed;
  }

  // A destination inside another of this card's would count the outer's
  // copies twice (the outer's index holds the inner's files): refused. Inside
  // by its path, or on the disk (a bind mount of the outer's folder).
  std::vector<bool> nested_destinations() {
    std::vector<std::filesystem::path> folders;
    std::vector<std::optional<internal::PlaceOnVolume>> places;
    for (DestinationJob& destination : all_) {
      folders.push_back(resolved_path(destination.base()));
      places.push_back(internal::place_on_volume(destination.base(), destination.drive()));
    }
    const auto inside = [&](std::size_t i, std::size_t k) {
      if (lies_within(folders[i], folders[k])) return true;
      if (!places[i] || !places[k] || places[i]->device != places[k]->device) return false;
      // The same folder through two mounts: the later one is the repeat.
      const auto relative = places[i]->path.lexically_relative(places[k]->path);
      if (relative == ".") return i > k;
      return !relative.empty() && *relative.begin() != "..";
    };
    std::vector<bool> nested(all_.size(), false);
    for (std::size_t i = 0; i < all_.size(); ++i) {
      for (std::size_t k = 0; k < all_.size() && !nested[i]; ++k) {
        if (k == i || folders[i].empty() || folders[k].empty() || folders[i] == folders[k]) {
          continue;
        }
        if (inside(i, k)) {
          log::engine().error(
              "Destination {} lies inside {}, another destination of this card: nothing is "
              "copied there.",
              log::printable(all_[i].base().string()), log::printable(all_[k].base().string()));
          nested[i] = true;
        }
      }
    }
    return nested;
  }

  // No destination could be used: the card is not safe, and says why.
  void judge_without_files() {
    offload::CardOffload card;
    card.label = label_;
    for (const DestinationJob& destination : all_) {
      card.destinations.push_back(destination.configured());
      card.usable.push_back(false);
      card.drive_missing.push_back(destination.drive_missing());
    }
    const offload::Verdict verdict = offload::judge(card);
    for (CopyResult& result : results_) result.format_verdict = verdict;
    log::engine().info("{}", log::printable(verdict.line));
  }

  JobProgress first_progress() const {
    JobProgress start{.label = label_,
                      .destination = joined(destinations_),
                      .phase = JobPhase::kIndexing,
                      .files_done = 0,
                      .files_total = 0,
                      .bytes_done = 0,
                      .bytes_total = 0,
                      .current_file = {},
                      .files_copied = 0,
                      .bytes_copied = 0,
                      .destinations = {}};
    for (const DestinationJob& destination : all_) {
      const bool used = std::find(live_.begin(), live_.end(), &destination) != live_.end();
      start.destinations.push_back(
          {.destination = destination.configured(),
           .state = used ? DestinationState::kWaiting : DestinationState::kFailed,
           .files_copied = 0,
           .files_skipped = 0,
           .files_failed = 0});
    }
    return start;
  }

  // The job stopped before its file loop: nothing was copied and nothing
  // counted in any destination that was reached.
  void interrupted_before_files(std::string_view while_doing) {
    log::engine().info("Interrupted processing {} while {}.", shown_label_, while_doing);
    for (const DestinationJob* destination : live_) {
      results_[index_of(destination)].outcome = JobOutcome::kInterrupted;
      shown(destination).state = DestinationState::kFailed;
    }
    progress_->report(true);
  }

  const JobSettings& job_;
  const CopyOptions& options_;
  const std::string label_;
  const std::string shown_label_;
  const std::string_view source_drive_;
  const std::vector<std::string>& destinations_;
  const std::filesystem::path root_;
  const std::chrono::system_clock::time_point started_at_;
  std::vector<CopyResult> results_;
  std::vector<DestinationJob> all_;
  std::vector<DestinationJob*> live_;
  std::optional<internal::ProgressThrottle> progress_;
  CardScan scan_;
  std::chrono::steady_clock::time_point started_;
  std::size_t reached_ = 0;
  std::optional<platform::VolumeProbe> card_volume_;
  std::optional<std::vector<std::optional<offload::DestinationVolume>>> volumes_;
  std::vector<bool> checked_later_;  // one per live destination
  // Last: its writer is joined before the rest goes.
  std::optional<internal::RecordWriter> record_;
};

}  // namespace

const CopyHooks& hooks_of(const CopyOptions& options) {
  static const CopyHooks none;
  return options.hooks != nullptr ? *options.hooks : none;
}

FileSystem& file_system_of(const CopyOptions& options) {
  FileSystem* fs = hooks_of(options).file_system;
  return fs != nullptr ? *fs : real_file_system();
}

CopyHooks& set_hooks(CopyOptions& options) {
  auto own = std::make_shared<CopyHooks>(hooks_of(options));
  CopyHooks& hooks = *own;
  options.hooks = std::move(own);
  return hooks;
}

std::vector<CopyResult> copy_files_to(const settings::SettingsManager& settings,
                                      std::string_view source_drive, std::string_view label,
                                      const std::vector<std::string>& destinations,
                                      const CopyOptions& options) {
  const JobSettings job = read_job_settings(settings);
  if (auto apart = with_repeats_apart(settings, job, source_drive, label, destinations, options)) {
    return std::move(*apart);
  }
  CardIngest ingest(job, source_drive, label, destinations, options);
  if (ingest.prepare() && ingest.index() && ingest.scan()) {
    ingest.handle_files();
    ingest.finish();
  }
  return std::move(ingest).results();
}

CopyResult copy_files(const settings::SettingsManager& settings, std::string_view source_drive,
                      std::string_view label, std::string_view dest_subfolder,
                      const CopyOptions& options) {
  return copy_files_to(settings, source_drive, label, {std::string(dest_subfolder)}, options)[0];
}

}  // namespace tarnlow::engine
