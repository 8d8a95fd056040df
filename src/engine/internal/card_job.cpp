/*
 * Takes card files one at a time to their destinations. Each destination decides whether to copy,
 * skip or accept an existing copy; new copies are written as temporary files, compared with the
 * card if the job verifies, and only then put in place. Existing copies may be compared by
 * content, and one that differs can get a new copy beside it. Outcomes go into the file's copy
 * records and the shared progress. A main file must be handled before its companions, which rely
 * on the lead state it leaves behind. A false result means cancelled, not failed.
 */
#include "engine/internal/card_job.h"
#include "engine/internal/copy_hooks.h"

#include <exception>
#include <utility>

#include "base/file_io.h"
#include "engine/gps.h"
#include "engine/internal/safe_copy.h"
#include "log/log.h"
#include "log/log_format.h"

namespace tarnlow::engine::internal {
namespace {

void show_counts(const TransferStats& stats, DestinationProgress* shown) {
  shown->files_copied = stats.files_copied;
  shown->files_skipped = stats.files_skipped;
  shown->files_failed = stats.files_failed;
}

}  // namespace

// The destinations must point into `all`, whose storage must not move while this object lives:
// first_ is the base that index_of() subtracts. The lead vectors have a slot for each destination
// of the whole job, not just for those handled here.
CardJob::CardJob(const JobSettings& job, const CopyOptions& options,
                 const std::vector<DestinationJob>& all, std::vector<DestinationJob*> destinations,
                 ProgressThrottle& progress, std::string card_volume)
    : job_(job),
      options_(options),
      first_(all.data()),
      destinations_(std::move(destinations)),
      progress_(progress),
      card_volume_(std::move(card_volume)),
      copier_(file_system_of(options)),
      lead_at_(all.size()),
      lead_kept_out_(all.size(), false) {
  copier_.hash_always(job.write_ascmhl);
}

// A main file brings its companions and no lead. A companion brings the remembered lead instead,
// with that lead's path and kept-out flag in this one destination.
Group CardJob::group_of(const ScanEntry& entry, const DestinationJob* destination,
                        std::span<const ScanEntry> companions) const {
  if (!entry.companion) {
    return {.companions = companions, .lead = nullptr, .lead_at = {}, .lead_kept_out = false};
  }
  const std::size_t i = index_of(destination);
  return {
      .companions = {}, .lead = lead_, .lead_at = lead_at_[i], .lead_kept_out = lead_kept_out_[i]};
}

void CardJob::remember_lead(const ScanEntry& entry, const offload::CardFile& file,
                            const std::vector<std::filesystem::path>* planned) {
  // Only the address is kept, so the entry must stay alive and in place until its last companion
  // has been handled.
  lead_ = planned == nullptr ? nullptr : &entry;
  if (lead_ == nullptr) return;  // no companion follows
  for (std::size_t i = 0; i < lead_at_.size(); ++i) {
    const offload::CopyRecord& record = file.copies[i];
    // Skipped for a name another file holds, or for an existing copy
    // that differs with nothing written beside it.
    lead_kept_out_[i] = record.state == offload::CopyState::kNameTaken ||
                        record.state == offload::CopyState::kFoundDifferent;
    switch (record.state) {
      case offload::CopyState::kCopied:
      case offload::CopyState::kCopiedUnverified:
      case offload::CopyState::kFoundRecorded:
      case offload::CopyState::kFoundConfirmed:
      case offload::CopyState::kFoundUnconfirmed:
        lead_at_[i] = utf8_path(record.path);
        break;
      default:
        // Failed: where it was to go, so its companions still have a copy.
        lead_at_[i] = (*planned)[i];
        break;
    }
  }
}

// Decides for each destination first, then makes all new copies together, then settles the
// unconfirmed duplicates. An exception in one destination's decision fails that destination alone,
// and the others go on.
bool CardJob::handle(const ScanEntry& entry, offload::CardFile& file,
                     std::span<const ScanEntry> companions) {
  JobProgress& progress = progress_.progress();
  progress.current_file = entry.name;
  const std::uint64_t bytes_before = progress.bytes_done;
  progress_.set_phase(JobPhase::kCopying);
  std::vector<Take> takes;
  // Runs parallel to candidates: candidates[i] belongs to to_confirm[i].
  std::vector<DestinationJob*> to_confirm;
  std::vector<std::vector<IndexEntry>> candidates;
  // Where the file was to go in each destination, for its companions.
  std::vector<std::filesystem::path> planned(companions.empty() ? 0 : lead_at_.size());
  // Set by copy() once the card's hashes are in the file record, so that confirm() need not read
  // the card again. Reset here, since it holds for one file only.
  hashed_now_ = false;
  // Only the same card's same file vouches for a copy: a card without an
  // identity, or another card of the same label, is read.
  const std::uint64_t card_key =
      card_volume_.empty() ? 0 : offload::card_file_key(card_volume_, file.path);
  for (DestinationJob* destination : destinations_) {
    offload::CopyRecord& record = file.copies[index_of(destination)];
    try {
      Decision decision = destination->decide(entry, card_key, options_.cancel,
                                              group_of(entry, destination, companions));
      switch (decision.kind) {
        case Decision::Kind::kCopy:
          // Noted before the folder is created and the placement moved away, so companions learn
          // the target even if creating the folder throws.
          if (!planned.empty()) planned[index_of(destination)] = decision.placement.target;
          std::filesystem::create_directories(decision.placement.folder);
          takes.push_back({destination, std::move(decision.placement), {}, {}});
          break;
        case Decision::Kind::kNameTaken:
          record.state = offload::CopyState::kNameTaken;
          break;
        case Decision::Kind::kDuplicate:
          // kFoundUnconfirmed is a provisional state here: confirm() may turn it into
          // kFoundConfirmed or kFoundDifferent.
          record = {.state = decision.vouched ? offload::CopyState::kFoundRecorded
                                              : offload::CopyState::kFoundUnconfirmed,
                    .path = generic_path(decision.existing.path),
                    .size = entry.info.size,
                    .mtime_ns = decision.existing.mtime_ns,
                    .ctime_ns = decision.existing.ctime_ns};
          if (!decision.vouched) {
            to_confirm.push_back(destination);
            candidates.push_back(std::move(decision.candidates));
          }
          break;
      }
    } catch (const std::exception& e) {
      // Work interrupted by a cancellation may end in an exception too, which must not count as a
      // failed file.
      if (options_.cancel.stop_requested()) return false;  // abandoned, not failed
      destination->failed(entry, e.what());
      record.state = offload::CopyState::kFailed;
    }
  }
  const std::int64_t placed_before = placed();
  // Copying comes before confirming because its read of the card can supply the hashes that the
  // comparison needs.
  if (!takes.empty() && !copy(entry, takes, file)) return false;
  // Skipped by name, size and time alone until their content is compared.
  if (!to_confirm.empty() && job_.verify_checksum && hooks_of(options_).confirm_duplicates) {
    std::vector<DestinationJob*> differ;
    if (!confirm(entry, to_confirm, candidates, file, &differ)) return false;
    if (!differ.empty() && !copy_beside(entry, differ, file, companions)) return false;
  } else {
    // Not compared: the copy taken for it is the one its manifest lists.
    for (std::size_t i = 0; i < to_confirm.size(); ++i) {
      // Takes the first candidate, so a duplicate that is not vouched for must come with at least
      // one. No hash is passed, as nothing was read.
      to_confirm[i]->list_found_copy(entry, candidates[i].front(), {}, options_.cancel);
    }
  }
  // Runs after confirming, when the record states are final. Companions leave the lead alone, so
  // several in a row can share it.
  if (!entry.companion) remember_lead(entry, file, companions.empty() ? nullptr : &planned);
  // The file counts once however many destinations took it: if the sum rises from 40 to 42 through
  // two copies, files_copied still grows by 1.
  if (placed() > placed_before) {
    ++progress.files_copied;
    progress.bytes_copied += entry.info.size;
  }
  ++progress.files_done;
  // Sets the full share whatever was really read, so skipped and failed files do not hold the
  // total back. With two reads per file, a 10 MB file adds 20 MB.
  progress.bytes_done = bytes_before + entry.info.size * reads_per_file();
  for (const DestinationJob* destination : destinations_) {
    show_counts(destination->stats(), &slot(destination));
  }
  progress_.report();
  return true;
}

std::int64_t CardJob::placed() const {
  std::int64_t files = 0;
  for (const DestinationJob* destination : destinations_) {
    files += destination->stats().files_copied;
  }
  return files;
}

// The position in the whole job, not in destinations_: if this card serves the job's first and
// third destinations, they give 0 and 2. Records, progress slots and lead state are all indexed
// this way.
std::size_t CardJob::index_of(const DestinationJob* destination) const {
  return static_cast<std::size_t>(destination - first_);
}

DestinationProgress& CardJob::slot(const DestinationJob* destination) {
  return progress_.progress().destinations[index_of(destination)];
}

void CardJob::show_takes(const std::vector<Take>& takes, DestinationState state) {
  for (const Take& take : takes) slot(take.destination).state = state;
}

// Settles each destination on its own: an equal candidate confirms the copy, an unreadable one
// leaves it unconfirmed, and if all were read and none is equal, the destination goes into
// *differ.
bool CardJob::confirm(const ScanEntry& entry, const std::vector<DestinationJob*>& found,
                      const std::vector<std::vector<IndexEntry>>& candidates,
                      offload::CardFile& file, std::vector<DestinationJob*>* differ) {
  // Every candidate of every destination, read at once with the card.
  std::vector<std::filesystem::path> paths;
  for (const auto& each : candidates) {
    for (const IndexEntry& candidate : each) paths.push_back(utf8_path(candidate.path));
  }
  JobProgress& progress = progress_.progress();
  const std::uint64_t bytes_before = progress.bytes_done;
  // When copy() has just hashed the card's file, an empty path is passed in its place and the
  // candidates are compared with the digest already in the record.
  const bool card_read = hashed_now_;
  ReadTogether reads = read_together(file_system_of(options_),
                                     card_read ? std::filesystem::path() : utf8_path(entry.path),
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
      // Without a sound read of the card nothing can be judged, so the records stay unconfirmed
      // and no destination is marked as failed.
      return true;
    }
    file.sha256 = reads.file.digest;
    file.xxh128 = reads.file.xxh128;
  }
  // Walks the reads in the order the paths were flattened: with two candidates for the first
  // destination and one for the second, reads 0 and 1 belong to the first and read 2 to the
  // second.
  std::size_t at = 0;
  for (std::size_t i = 0; i < found.size(); ++i) {
    offload::CopyRecord& record = file.copies[index_of(found[i])];
    const IndexEntry* equal = nullptr;
    const DeviceRead* unreadable = nullptr;
    // No early exit on a match: each candidate must use up its read, or the next destination would
    // be compared with the wrong ones.
    for (const IndexEntry& candidate : candidates[i]) {
      const DeviceRead& read = reads.others[at++];
      if (!read.status.is_ok()) {
        if (unreadable == nullptr) unreadable = &read;
      } else if (equal == nullptr && read.digest == file.sha256 && read.bytes == entry.info.size) {
        equal = &candidate;
      }
    }
    // Tested before the unreadable case, because one equal copy settles the matter even if another
    // candidate could not be read.
    if (equal != nullptr) {
      // Equal to the card's file: its xxh128 is the card read's.
      found[i]->list_found_copy(entry, *equal, file.xxh128, options_.cancel);
      record = {.state = offload::CopyState::kFoundConfirmed,
                .path = generic_path(equal->path),
                .size = entry.info.size,
                .mtime_ns = equal->mtime_ns,
                .ctime_ns = equal->ctime_ns};
    } else if (unreadable != nullptr) {
      // Unknown, not different: the copy that could not be read may be it.
      log::engine().warn("Could not compare {} with {}: {}",
                         log::printable(native_path(record.path)), log::printable(entry.path),
                         log::printable(unreadable->status.message()));
    } else {
      // This state stands unless copy_beside() makes a new copy or fails; the path remains that of
      // the copy found.
      record.state = offload::CopyState::kFoundDifferent;
      found[i]->differs(entry, native_path(record.path));
      differ->push_back(found[i]);
    }
  }
  return true;
}

bool CardJob::copy_beside(const ScanEntry& entry, const std::vector<DestinationJob*>& differ,
                          offload::CardFile& file, std::span<const ScanEntry> companions) {
  std::vector<Take> takes;
  for (DestinationJob* destination : differ) {
    try {
      // Without a placement the record stays kFoundDifferent, which remember_lead() treats as a
      // lead kept out.
      if (std::optional<Placement> placement =
              destination->beside(entry, group_of(entry, destination, companions))) {
        std::filesystem::create_directories(placement->folder);
        takes.push_back({destination, std::move(*placement), {}, {}});
      }
    } catch (const std::exception& e) {
      if (options_.cancel.stop_requested()) return false;
      destination->failed(entry, e.what());
      file.copies[index_of(destination)].state = offload::CopyState::kFailed;
    }
  }
  // The card's file read again for these copies: a rare case, not worth
  // holding every file's bytes for.
  return takes.empty() || copy(entry, takes, file);
}

// Makes temporary copies, verifies them if asked, and places those that pass. A destination that
// fails is recorded and dropped while the rest go on, so failures still return true.
bool CardJob::copy(const ScanEntry& entry, std::vector<Take>& takes, offload::CardFile& file) {
  JobProgress& progress = progress_.progress();
  const std::uint64_t bytes_before = progress.bytes_done;
  // The card's reads of the file: its copy's, then its verification's.
  const auto read_so_far = [&](std::uintmax_t bytes) {
    // The count runs on across both reads: for a 10 MB file, 4 MB is still copying, and 14 MB is 4
    // MB into verification.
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
                 : copier_.copy(utf8_path(entry.path), entry.info, folders, job_.verify_checksum,
                                options_.cancel, read_so_far, hooks_of(options_).after_copy);
  } catch (const std::exception& e) {  // out of memory or threads
    // Kept as a source error, which the loop below tests first, so the per-copy results, possibly
    // empty now, are not indexed.
    read.source = Status::error(e.what());
  }
  if (options_.cancel.stop_requested()) return false;  // abandoned, not failed
  for (std::size_t i = 0; i < takes.size(); ++i) {
    const Status& status = read.source.is_ok() ? read.copy_status[i] : read.source;
    if (!status.is_ok()) {
      takes[i].destination->failed(entry, status.message());
      file.copies[index_of(takes[i].destination)].state = offload::CopyState::kFailed;
      continue;
    }
    takes[i].copy = std::move(read.copies[i]);
    // Copies that were not read back have no entry here, so the list can be shorter than the
    // takes.
    if (i < read.copies_again.size()) takes[i].read_back = std::move(read.copies_again[i]);
  }
  // Failed takes never received a copy, so their path is empty. Afterwards takes[i] may no longer
  // match index i in read, which is why the results were moved into the takes first.
  std::erase_if(takes, [](const Take& take) { return take.copy.path().empty(); });
  if (takes.empty()) return true;

  std::optional<Verified> verified;
  if (job_.verify_checksum) {
    progress_.set_phase(JobPhase::kVerifying);
    show_takes(takes, DestinationState::kVerifying);
    progress_.report();
    // Filled in the order of takes, so that the status and equality at index i below speak of
    // takes[i].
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
      verified = read.source_again
                     ? compare_reads({.status = Status::ok(),
                                      .digest = read.digest,
                                      .xxh128 = read.xxh128,
                                      .bytes = entry.info.size},
                                     *read.source_again, read_back, entry.info.size)
                     : verify_copies(file_system_of(options_), utf8_path(entry.path), {}, copies,
                                     entry.info.size, options_.cancel, [&](std::uintmax_t again) {
                                       read_so_far(entry.info.size + again);
                                     });
    } catch (const std::exception& e) {  // out of threads
      // An error on the source makes the loop below fail every take, so nothing unverified is
      // placed.
      verified.emplace();
      verified->source = Status::error(e.what());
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
    // Assumed failed until the copy is in place, so each early continue below leaves the right
    // state.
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
    // Comes after the checks, so in a verifying job a copy that failed them never takes the target
    // name.
    if (const Status placed = place_copy(take.copy, take.placement.target, take.placement.replace);
        !placed.is_ok()) {
      take.destination->failed(entry, placed.message());
      continue;
    }
    if (verified) take.destination->verified(entry);
    // Reached only once a copy has been placed, so a file that failed everywhere is not opened for
    // this. Companions count as having no position without being read.
    if (!has_gps)
      has_gps = !entry.companion && extract_gps_coordinates(utf8_path(entry.path)).has_value();
    // Starts from the card's values, which serve as the fallback because the result of stat_file
    // is not checked.
    FileInfo placed = entry.info;
    stat_file(take.placement.target, &placed, file_system_of(options_));
    record = {
        .state = verified ? offload::CopyState::kCopied : offload::CopyState::kCopiedUnverified,
        .path = take.placement.target.generic_string(),
        .size = placed.size,
        .mtime_ns = placed.mtime_ns,
        .ctime_ns = placed.ctime_ns};
    take.destination->copied(entry, take.placement.target, placed, *has_gps, file.xxh128);
  }
  // Back to copying, so the destinations do not go on showing verification when the next file
  // starts.
  show_takes(takes, DestinationState::kCopying);
  return true;
}

// One destination: the system copies in the kernel, the bytes never pass
// through here (a fifth faster from the page cache). No digest of that
// read: the verification compares the copy with the source read again.
FanOut CardJob::copy_alone(const ScanEntry& entry, const std::filesystem::path& folder,
                           const std::function<void(std::uintmax_t)>& read_so_far) const {
  // The digest and the second source read stay unset, which sends copy() to verify_copies() rather
  // than compare_reads(). An error from copy_to_temp is reported in copy_status[0].
  FanOut read;
  read.copies.resize(1);
  read.copy_status.push_back(copy_to_temp(file_system_of(options_), utf8_path(entry.path),
                                          entry.info, folder, &read.copies[0], options_.cancel,
                                          read_so_far));
  // The hook sees only a completed temporary copy, and sees it before verification reads it.
  if (read.copy_status[0].is_ok() && hooks_of(options_).after_copy) {
    hooks_of(options_).after_copy(read.copies[0].path());
  }
  return read;
}

}  // namespace tarnlow::engine::internal
