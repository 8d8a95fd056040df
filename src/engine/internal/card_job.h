// The card's side of a job, file by file: each file read once for every
// destination that takes it, then verified and placed in each; the copies a
// destination holds already compared with it where no record vouches for
// them, and a file whose existing copy turns out to differ copied beside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/copy_job.h"
#include "engine/internal/destination_job.h"
#include "engine/internal/fan_out_copy.h"
#include "engine/internal/progress_throttle.h"
#include "engine/job_settings.h"
#include "offload/offload_record.h"

namespace tarnlow::engine::internal {

class CardJob {
 public:
  // all: every destination of the job, in the order of the progress's
  // destinations; destinations: those in use. card_volume: the card's
  // volume identity (empty: no record vouches for anything on it).
  CardJob(const JobSettings& job, const CopyOptions& options,
          const std::vector<DestinationJob>& all, std::vector<DestinationJob*> destinations,
          ProgressThrottle& progress, std::string card_volume);

  // False when a stop request abandoned the file half-way. file: the
  // entry's record, told what became of it in each destination.
  // companions: a tracked file's, handled next; a companion goes with the
  // tracked file handled last.
  bool handle(const ScanEntry& entry, offload::CardFile& file,
              std::span<const ScanEntry> companions = {});

 private:
  // A destination taking the file, its copy once made and, from the
  // fan-out, that copy read back.
  struct Take {
    DestinationJob* destination;
    Placement placement;
    TempCopy copy;
    std::optional<DeviceRead> read_back;
  };

  // The copies placed so far, in all destinations.
  std::int64_t placed() const;
  std::size_t index_of(const DestinationJob* destination) const;
  DestinationProgress& slot(const DestinationJob* destination);
  void show_takes(const std::vector<Take>& takes, DestinationState state);

  // Reads the existing copies found as duplicates (and the card's file,
  // unless this job read it already) and compares their content; the
  // destinations where every candidate holds other content go to *differ.
  // False when a stop request ended it.
  bool confirm(const ScanEntry& entry, const std::vector<DestinationJob*>& found,
               const std::vector<std::vector<IndexEntry>>& candidates, offload::CardFile& file,
               std::vector<DestinationJob*>* differ);
  // Copies the file into each take's place. False when a stop request ended it.
  bool copy(const ScanEntry& entry, std::vector<Take>& takes, offload::CardFile& file);
  // Takes the file into the ones whose existing copy differs, under the
  // name-collision policy. False when a stop request ended it.
  bool copy_beside(const ScanEntry& entry, const std::vector<DestinationJob*>& differ,
                   offload::CardFile& file, std::span<const ScanEntry> companions);
  // The file's companions or its lead, in this destination.
  Group group_of(const ScanEntry& entry, const DestinationJob* destination,
                 std::span<const ScanEntry> companions) const;
  // Where a tracked file is now in each destination, for its companions
  // (planned: where it was to go; nullptr when it has none).
  void remember_lead(const ScanEntry& entry, const offload::CardFile& file,
                     const std::vector<std::filesystem::path>* planned);
  // One destination: the system copies in the kernel.
  FanOut copy_alone(const ScanEntry& entry, const std::filesystem::path& folder,
                    const std::function<void(std::uintmax_t)>& read_so_far) const;
  // The card's reads of a file: its copy, and its verification.
  std::uint64_t reads_per_file() const { return job_.verify_checksum ? 2 : 1; }

  const JobSettings& job_;
  const CopyOptions& options_;
  const DestinationJob* const first_;
  const std::vector<DestinationJob*> destinations_;
  ProgressThrottle& progress_;
  const std::string card_volume_;
  FanOutCopier copier_;
  bool hashed_now_ = false;  // the current file's hashes come from this job's read
  // The last tracked file, and where it is in each destination (by the
  // index of all destinations; empty: nowhere).
  const ScanEntry* lead_ = nullptr;
  std::vector<std::filesystem::path> lead_at_;
  std::vector<bool> lead_kept_out_;
};

}  // namespace tarnlow::engine::internal
