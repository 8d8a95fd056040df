// One destination's part of a card's copy job: what it holds already, what
// it decides for each file of the card (a duplicate, a name taken, where a
// new file goes), and what is its own at the end: log lines, counts, result
// and transfer report. The card is read by the job, once for all of them.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "ascmhl/history.h"

#include "engine/file_walk.h"
#include "engine/internal/companions.h"
#include "engine/internal/destination_index.h"
#include "engine/internal/transfer_stats.h"
#include "engine/job_result.h"
#include "engine/job_settings.h"
#include "engine/media_types.h"
#include "offload/offload_record.h"
#include "offload/verdict.h"
#include "platform/volume_probe.h"

namespace tarnlow::engine::internal {

// A file found on the card: tracked, a companion of one, or untracked.
struct ScanEntry {
  FileInfo info;
  std::string path;  // text: most files of a card are skipped, never opened
  std::string name;
  // A companion file: how its name follows its lead's, the tracked file
  // before it in the scan. Null for a tracked file.
  std::shared_ptr<const CompanionName> companion;
  std::string media_kind = {};  // untracked files only: media_content_key() of its content
};

// A file's companions, or a companion's lead, in one destination.
struct Group {
  // A photo or clip: its companions, whose names it keeps free with its own.
  std::span<const ScanEntry> companions;
  // A companion: its lead, and where the lead is (or was to go) in this
  // destination; empty: nowhere.
  const ScanEntry* lead = nullptr;
  std::filesystem::path lead_at;
  // A companion whose lead the skip policy kept out (its name taken by
  // another file): kept out with it.
  bool lead_kept_out = false;
};

// Where a new file goes in one destination.
struct Placement {
  std::filesystem::path folder;
  std::filesystem::path target;
  bool replace = false;  // the overwrite policy, the name being taken
};

// What a destination does with one file of the card.
struct Decision {
  enum class Kind { kCopy, kDuplicate, kNameTaken };
  Kind kind = Kind::kCopy;
  Placement placement;  // kCopy
  // kDuplicate: the copy taken for it, vouched for by the record of an
  // earlier ingest when `vouched`; otherwise every candidate of the same
  // name, size and time, for the job to compare with the card's file.
  IndexEntry existing;
  std::vector<IndexEntry> candidates;
  bool vouched = false;
};

class DestinationJob {
 public:
  // log_suffix ends the lines about one file (empty with one destination).
  // fs: where its files are listed, looked at, read and removed.
  DestinationJob(const JobSettings& job, std::string_view configured, std::string log_suffix,
                 FileSystem& fs = real_file_system());

  const std::string& configured() const noexcept { return configured_; }
  const TransferStats& stats() const noexcept { return stats_; }
  const std::filesystem::path& base() const noexcept { return base_; }

  // The destination's folder resolved, checked against the card (its path
  // and its drive), against what its drive tells and, where given, against
  // the drive the record saw it on before, and made when missing; false
  // (logged) when it cannot be used. before: nullptr when the record is
  // not read yet (the folder exists: on_its_drive() tells later).
  bool prepare(const std::filesystem::path& card_root,
               const std::optional<platform::VolumeProbe>& card,
               const std::optional<offload::DestinationVolume>* before);
  // Whether it is still on the drive the record saw it on before; false
  // (logged) when that drive seems to be missing.
  bool on_its_drive(const std::optional<offload::DestinationVolume>& before);
  // After prepare(): its drive now (nullopt when unknown), and whether it
  // was refused because that drive seems to be missing.
  const std::optional<offload::DestinationVolume>& volume() const noexcept { return volume_; }
  bool drive_missing() const noexcept { return drive_missing_; }
  // The drive its folder lies on (or would be made on), probed once.
  const std::optional<platform::VolumeProbe>& drive();
  // What the destination holds, and the temporary copies an interrupted run
  // left there swept away.
  void index(const std::stop_token& cancel, const std::function<void(std::size_t)>& files_found);

  // The copies under this destination whose content an earlier ingest
  // confirmed, from the offload record.
  void set_known(absl::flat_hash_map<std::uint64_t, offload::Voucher> known) {
    known_ = std::move(known);
  }

  // Where the file goes, or that the destination holds it already or the
  // name is taken under the skip policy (both counted). card_key: the card
  // file's offload::card_file_key, 0 when the card has no identity (then no
  // record vouches for a copy). group: the file's companions (they go
  // with it, renamed with it under the rename policy, so no name of theirs
  // may be taken either), or a companion's lead (it goes beside the lead's
  // copy, and a copy there of its size and time is a duplicate too).
  // Throws what keeps the file from this destination.
  Decision decide(const ScanEntry& entry, std::uint64_t card_key, const std::stop_token& cancel,
                  const Group& group = {});
  // A file decided a duplicate whose existing copies all hold other
  // content: no longer counted as skipped, it goes where a new file would,
  // a taken name settled by the policy; the existing file is never
  // replaced (overwrite renames too: that file is another one's only copy,
  // such as a second camera's). Nothing under the skip policy when the name
  // is taken.
  std::optional<Placement> beside(const ScanEntry& entry, const Group& group = {});

  // The lines and counts of one file's way.
  void copying(const ScanEntry& entry, const Placement& placement) const;
  void verifying(const ScanEntry& entry) const;
  void failed(const ScanEntry& entry, std::string_view why);
  void mismatch(const ScanEntry& entry);
  void verified(const ScanEntry& entry);
  // placed: the copy as it stands under its name; xxh128: the card's read.
  void copied(const ScanEntry& entry, const std::filesystem::path& target, const FileInfo& placed,
              bool has_gps, std::string_view xxh128);
  // An existing copy found to hold other content than the card's file.
  void differs(const ScanEntry& entry, const std::string& existing) const;
  void add_failures(std::int64_t count) { stats_.files_failed += count; }

  // How the ASC MHL generation of the files this job placed went (when
  // asked for): whether it could not be written.
  struct HistoryOutcome {
    bool failed = false;
  };
  // With manifests on: the copy found of the card's file (vouched for, or
  // found equal to it), when no chained generation lists it, goes into this
  // job's generation, with xxh128 when the read that found it equal gave it
  // (else from a read of its own); when it cannot, it counts as unlisted.
  void list_found_copy(const ScanEntry& entry, const IndexEntry& copy, std::string_view xxh128,
                       const std::stop_token& cancel);
  // Writes that generation, once, before the card is judged: a file no
  // manifest lists keeps the card from being safe to format.
  HistoryOutcome write_history();
  // The card files (their paths on the card) whose copies no manifest
  // lists: their names XML cannot hold.
  const std::vector<std::string>& unlisted() const { return unlisted_; }

  // The end of the job: its summary line, its result and, for a job that
  // ran to its end, its transfer report.
  // verdict: the card's, for the report.
  CopyResult finish(std::string_view label, std::size_t files, std::size_t reached,
                    bool interrupted, std::chrono::duration<double> elapsed,
                    const offload::Verdict& verdict);

 private:
  std::string file_line(std::string_view text) const;
  // Lists a file in this job's generation.
  void list_in_manifest(std::string path, const FileInfo& info, std::string xxh128);
  // A path under the destination as its generation names it.
  std::string manifest_path(const std::filesystem::path& target) const;
  // With manifests on: whether the destination's history lists target
  // (or cannot be read to say it does not).
  bool recorded(const std::filesystem::path& target);
  // Where a new file goes; nullopt when its name is taken and the policy
  // skips it (logged and counted). may_replace: the overwrite policy applies.
  std::optional<Placement> placement_for(const ScanEntry& entry, bool may_replace,
                                         const Group& group);
  // A companion's copy beside its lead's of the card file's size and time
  // (a renamed lead's companion is renamed too, so no lookup by name finds
  // it); empty when there is none.
  std::vector<IndexEntry> beside_lead(const ScanEntry& entry, const Group& group) const;

  const JobSettings& job_;
  FileSystem* fs_;  // a pointer: the jobs are kept in a vector
  const std::string configured_;
  const std::string suffix_;
  std::filesystem::path base_;
  DestinationIndex index_;
  TransferStats stats_;
  std::vector<std::string> copied_sources_;
  std::vector<std::string> duplicate_sources_;
  absl::flat_hash_map<std::uint64_t, offload::Voucher> known_;
  std::vector<ascmhl::HashEntry> placed_;  // for the ASC MHL generation
  std::vector<std::string> unlisted_;
  // What each ASC MHL history of the destination lists (by its folder,
  // "" for the destination's own), read when first asked.
  std::map<std::string, std::optional<std::set<std::string>>> recorded_;
  // What each history's chained generations list, or why it cannot be told.
  std::map<std::string, std::variant<std::set<std::string>, std::string>> chained_;
  std::optional<HistoryOutcome> history_;
  std::optional<offload::DestinationVolume> volume_;
  std::optional<std::optional<platform::VolumeProbe>> drive_;
  bool drive_missing_ = false;
};

// A path as the offload record keeps it: '/' between folders.
inline std::string generic_path(std::string path) {
#ifdef _WIN32
  std::replace(path.begin(), path.end(), '\\', '/');
#endif
  return path;
}

// A path of the record as this system writes it, for the log.
inline std::string native_path(std::string path) {
#ifdef _WIN32
  std::replace(path.begin(), path.end(), '/', '\\');
#endif
  return path;
}

// The destination's folder: as configured when absolute, else under the
// destination root.
std::filesystem::path destination_base(const JobSettings& job, std::string_view configured);

// Whether the destination is the card, lies on it, or holds it, links and
// ".." resolved.
bool overlaps_card(const std::filesystem::path& dest_base, const std::filesystem::path& card);

}  // namespace tarnlow::engine::internal
