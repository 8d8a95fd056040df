/*
 * Records one card's offload on a thread of its own while the job copies, and settles the verdict
 * at the end. The thread opens the record, publishes the folders' volumes and then their vouchers,
 * and waits for the card's file list. The job hands that over with start() and reports progress
 * through done_with(); keep() joins the thread, then judges and commits on the caller's thread.
 * One mutex and one condition variable serve both sides, with flags for the step reached. A
 * failing record is dropped and gives an unknown verdict instead of stopping the job.
 */
#include "engine/internal/record_writer.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "engine/file_walk.h"
#include "log/log.h"
#include "log/log_format.h"

namespace tarnlow::engine::internal {

// The per-destination lists follow the order of all, so one index means the same destination in
// each of them and in a tracked file's copies.
offload::CardOffload card_offload(std::string_view label, const std::filesystem::path& root,
                                  std::string volume_id, const JobSettings& job,
                                  const std::vector<DestinationJob>& all,
                                  const std::vector<DestinationJob*>& live, const CardScan& scan) {
  offload::CardOffload card;
  const std::string root_text = root.string();
  card.label = std::string(label);
  card.volume_id = std::move(volume_id);
  card.verified = job.verify_checksum;
  card.unreadable = scan.unreadable;
  std::vector<offload::CopyRecord> copies;
  for (const DestinationJob& destination : all) {
    // Compared by address: live has to point into all itself, as an equal object elsewhere would
    // count as unused.
    const bool used = std::find(live.begin(), live.end(), &destination) != live.end();
    card.destinations.push_back(destination.configured());
    card.usable.push_back(used);
    card.drive_missing.push_back(destination.drive_missing());
    card.destination_folders.push_back(resolved_path(destination.base()).generic_string());
    card.volumes.push_back(destination.volume().value_or(offload::DestinationVolume{}));
    // With two destinations of which only the first is live, each tracked file starts out as
    // kNotReached, kFailed.
    copies.push_back({.state = used ? offload::CopyState::kNotReached : offload::CopyState::kFailed,
                      .path = {},
                      .size = 0,
                      .mtime_ns = 0,
                      .ctime_ns = 0});
  }
  card.files.reserve(scan.entries.size() + scan.untracked.size());
  const auto add = [&](const ScanEntry& entry, bool tracked) {
    card.files.push_back({.path = card_path(root_text, entry.path),
                          .size = entry.info.size,
                          .mtime_ns = entry.info.mtime_ns,
                          .ctime_ns = entry.info.ctime_ns,
                          .tracked = tracked,
                          .sha256 = {},
                          .xxh128 = {},
                          .copies = tracked ? copies : std::vector<offload::CopyRecord>(),
                          .media_kind = tracked ? std::string() : entry.media_kind});
  };
  // Tracked files come first, so an index into scan.entries is also the file's index in
  // card.files, the order done_with() counts in.
  for (const ScanEntry& entry : scan.entries) add(entry, true);
  for (const ScanEntry& entry : scan.untracked) add(entry, false);
  return card;
}

RecordWriter::RecordWriter(const std::filesystem::path& file,
                           std::vector<std::filesystem::path> folders)
    : file_(file) {
  if (file.empty()) {
    problem_ = "no offload record is kept";
    // No thread will set these flags, and without them volumes() and vouch_for() would wait for
    // ever.
    loaded_ = volumes_loaded_ = true;
    return;
  }
  try {
    writer_ = std::jthread([this, folders = std::move(folders)] { run(folders); });
  } catch (const std::exception& e) {  // no thread to be had: no record, never the ingest
    error_ = e.what();
    loaded_ = volumes_loaded_ = true;
  }
}

// Only wakes the thread; the jthread joins when it is destroyed. commit() is not called on this
// path.
RecordWriter::~RecordWriter() {
  {
    const MutexLock lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
}

// Waits for the drives alone, not for the vouchers, which are read later. The result is empty when
// the record could not be opened or a lookup failed.
std::vector<std::optional<offload::DestinationVolume>> RecordWriter::volumes() {
  UniqueLock lock(mutex_);
  wake_.wait(lock, [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return volumes_loaded_; });
  return volumes_;
}

void RecordWriter::vouch_for(const std::vector<DestinationJob>& all,
                             const std::vector<DestinationJob*>& live) {
  UniqueLock lock(mutex_);
  wake_.wait(lock, [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return loaded_; });
  for (DestinationJob* destination : live) {
    // The distance from the start of all is the folder's index, so the constructor's folders must
    // come in the same order. known_ is shorter after a failed read, and destinations past its end
    // get nothing. Each entry is moved out, so a second call would find it spent.
    const auto i = static_cast<std::size_t>(destination - all.data());
    if (i < known_.size()) destination->set_known(std::move(known_[i]));
  }
}

void RecordWriter::start(offload::CardOffload card) {
  {
    const MutexLock lock(mutex_);
    card_.emplace(std::move(card));
  }
  wake_.notify_all();
}

// files is the total so far, not an increase. The writer thread reads the entries below it without
// the lock, so they must not change afterwards.
void RecordWriter::done_with(std::size_t files) {
  const MutexLock lock(mutex_);
  ready_ = files;
  // A busy thread needs no wake, as it compares ready_ with its own count before sleeping. A
  // sleeping one is woken at least 256 files apart: after a wake at 512, 700 stays quiet and 768
  // wakes it.
  if (waiting_ && ready_ >= woken_at_ + 256) {
    woken_at_ = ready_;
    wake_.notify_all();
  }
}

// With a running thread, start() must have come first, since card_ is read at once. The full count
// is set before ending_, so the last pass takes in the remaining files; after the join no lock is
// needed.
offload::Verdict RecordWriter::keep() {
  if (writer_.joinable()) {
    done_with(card_->files.size());
    {
      const MutexLock lock(mutex_);
      ending_ = true;
    }
    wake_.notify_all();
    writer_.join();
  }
  if (!record_) return fail();
  offload::Verdict verdict = offload::judge(*card_);
  if (const Status committed = record_->commit(*card_, verdict.line); !committed.is_ok()) {
    error_ = committed.message();
    return fail();
  }
  return verdict;
}

void RecordWriter::run(const std::vector<std::filesystem::path>& folders) {
  std::vector<absl::flat_hash_map<std::uint64_t, offload::Voucher>> known;
  // The drives first: the job waits for them before it makes any folder.
  std::vector<std::optional<offload::DestinationVolume>> volumes;
  Status opened = offload::OffloadRecord::open(file_, &record_);
  for (std::size_t i = 0; opened.is_ok() && i < folders.size(); ++i) {
    opened = record_->volume_of(resolved_path(folders[i]), &volumes.emplace_back());
  }
  if (!opened.is_ok()) {
    error_ = opened.message();
    record_.reset();
    volumes.clear();
  }
  {
    const MutexLock lock(mutex_);
    volumes_ = std::move(volumes);
    volumes_loaded_ = true;
  }
  wake_.notify_all();
  // If the second of three folders fails, known keeps the first one's vouchers, which vouch_for()
  // still hands out, and the loop ends because record_ is gone.
  for (std::size_t i = 0; record_ && i < folders.size(); ++i) {
    if (const Status read = record_->vouchers_under(folders[i], &known.emplace_back());
        !read.is_ok()) {
      known.pop_back();  // that folder's vouchers are not known, not none
      error_ = read.message();
      record_.reset();
    }
  }
  UniqueLock lock(mutex_);
  known_ = std::move(known);
  loaded_ = true;
  wake_.notify_all();
  if (!record_) return;
  // Earlier cards' records go into the database once this job handles its
  // files: one thread of the job works then, and this one has a core.
  wake_.wait(lock,
             [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return ending_ || card_.has_value(); });
  if (!card_) return;  // the job ended before its files
  // The lock is released while the database works, so that done_with() does not hold up the job.
  lock.unlock();
  record_->checkpoint();
  lock.lock();
  std::size_t written = 0;
  for (;;) {
    waiting_ = true;
    wake_.wait(lock, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
      return ending_ || (card_.has_value() && ready_ > written);
    });
    waiting_ = false;
    if (!card_) return;  // the job ended before its files
    const offload::CardOffload& card = *card_;
    const std::size_t until = ready_;
    // The end is marked after the job's last done_with (by keep(), or by
    // the destructor): what is ready then is all there will be.
    const bool last = ending_;
    lock.unlock();
    // written is 0 only on the first pass, as waking without ending_ takes at least one ready
    // file. A card with no files arrives here through ending_ and still gets its begin().
    Status added = written == 0 ? record_->begin(card) : Status::ok();
    // The record writes them in short transactions of its own as they
    // come, so that the commit at the job's end has little left to do.
    for (; added.is_ok() && written < until; ++written) {
      added = record_->add_file(card.files[written]);
    }
    if (!added.is_ok()) {
      record_->roll_back();
      error_ = added.message();
      record_.reset();
      return;
    }
    lock.lock();
    if (last && written == ready_) return;
  }
}

// Clearing error_ keeps a second call from logging it again, while problem_ stays as the verdict's
// reason. With no error pending, problem_ is still what the constructor set.
offload::Verdict RecordWriter::fail() {
  if (!error_.empty()) {
    log::engine().error("The offload record {} cannot be used: {}", log::printable(file_.string()),
                        log::printable(error_));
    problem_ = "the offload record could not be kept";
    error_.clear();
  }
  record_.reset();
  return offload::unknown_verdict(card_ ? card_->label : std::string(), problem_);
}

}  // namespace tarnlow::engine::internal
