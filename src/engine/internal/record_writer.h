// The offload record for one card's job, kept on a thread of its own: it
// opens the record and reads what it vouches for under each destination
// while the job indexes and scans, then adds each file as the job finishes
// it, so that the job's end waits only for the commit. For every reader all
// of it stands or none, from the commit with the verdict on (another
// Tarnlow on the same record waits only for one short write of this one's,
// never for the job). A record that cannot be used costs one
// ERROR line, never the ingest; the card's verdict is then "unknown", never
// "safe".
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "base/mutex.h"
#include "engine/internal/card_scan.h"
#include "engine/internal/destination_job.h"
#include "offload/offload_record.h"
#include "offload/verdict.h"

namespace tarnlow::engine::internal {

// The card's offload as the scan found it: every tracked file not reached
// yet in each destination in use (failed in those that could not be used),
// and the untracked files.
offload::CardOffload card_offload(std::string_view label, const std::filesystem::path& root,
                                  std::string volume_id, const JobSettings& job,
                                  const std::vector<DestinationJob>& all,
                                  const std::vector<DestinationJob*>& live, const CardScan& scan);

class RecordWriter {
 public:
  // file: the record (empty: none is kept); folders: the destinations, as
  // resolved, whose drives and recorded copies are read at once.
  RecordWriter(const std::filesystem::path& file, std::vector<std::filesystem::path> folders);
  ~RecordWriter();
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // The drive each folder lay on when an ingest last used it, once read
  // (nothing without a record).
  std::vector<std::optional<offload::DestinationVolume>> volumes();

  // Gives each destination in use what the record knows under it, once it
  // is read. all: the destinations of the folders, in order.
  void vouch_for(const std::vector<DestinationJob>& all, const std::vector<DestinationJob*>& live);

  // Takes the card whose files are to be added; the job tells each file
  // what became of it through card() and done_with().
  void start(offload::CardOffload card);
  offload::CardOffload& card() { return *card_; }

  // The card's files before `files` are done with: the writer may add them.
  // It is woken for a batch, not for every file.
  void done_with(std::size_t files);

  // Adds the rest, judges the card and commits with the verdict.
  offload::Verdict keep();

 private:
  void run(const std::vector<std::filesystem::path>& folders);
  offload::Verdict fail();

  const std::filesystem::path file_;
  std::unique_ptr<offload::OffloadRecord> record_;
  std::string error_;  // why the record could not be used, not yet logged
  std::string problem_;
  Mutex mutex_;
  CondVar wake_;
  std::vector<absl::flat_hash_map<std::uint64_t, offload::Voucher>> known_ ABSL_GUARDED_BY(mutex_);
  std::vector<std::optional<offload::DestinationVolume>> volumes_ ABSL_GUARDED_BY(mutex_);
  bool volumes_loaded_ ABSL_GUARDED_BY(mutex_) = false;
  bool loaded_ ABSL_GUARDED_BY(mutex_) = false;
  bool waiting_ ABSL_GUARDED_BY(mutex_) = false;
  bool ending_ ABSL_GUARDED_BY(mutex_) = false;
  // Owned here: the writer reads it until it is joined, whatever ends the
  // job first. Set under the lock; its files are then handed over by
  // ready_, each one the job's until ready_ passes it, so it carries no
  // guard of its own.
  std::optional<offload::CardOffload> card_;
  std::size_t ready_ ABSL_GUARDED_BY(mutex_) = 0;
  std::size_t woken_at_ ABSL_GUARDED_BY(mutex_) = 0;
  std::jthread writer_;  // last: joined first
};

}  // namespace tarnlow::engine::internal
