#include "engine/internal/destination_job.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "ascmhl/child_history.h"
#include "base/file_io.h"
#include "base/os.h"
#include "engine/file_walk.h"
#include "engine/internal/dated_folder.h"
#include "engine/internal/destination_volume.h"
#include "engine/internal/safe_copy.h"
#include "engine/transfer_report.h"
#include "hash/file_hash.h"
#include "log/log.h"
#include "log/log_format.h"
#include "tarnlow/version.h"

namespace tarnlow::engine::internal {
namespace {

constexpr const char* kNameXmlCannotHold =
    "a name XML cannot hold: a control character or bytes that are not UTF-8";

Date local_date(std::int64_t mtime_ns) {
  // Rounds down before 1970 too, where plain division would round towards zero: -1 ns gives
  // -(1'000'000'000 / 1'000'000'000) = -1, the last second before the epoch, not 0.
  const std::time_t seconds = static_cast<std::time_t>(
      mtime_ns >= 0 ? mtime_ns / 1'000'000'000 : -((-mtime_ns + 999'999'999) / 1'000'000'000));
  std::tm tm{};
  if (!local_time(seconds, &tm)) throw std::runtime_error("the file's date cannot be converted");
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

// Looks at the name itself and not at what a link points to, so a link whose target is gone still
// counts as taken.
bool path_taken(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// "{stem}_{seconds}{suffix}", then "{stem}_{seconds}_1{suffix}" and on until
// a name is free, and with it every name others_free is asked about.
std::filesystem::path renamed_target(
    const std::filesystem::path& folder, std::string_view name, std::int64_t mtime_ns,
    const std::function<bool(const std::string&)>& others_free = {}) {
  const std::string_view suffix = file_extension(name);
  const std::string_view stem = name.substr(0, name.size() - suffix.size());
  const std::int64_t seconds = mtime_ns / 1'000'000'000;  // whole seconds, fraction dropped
  const auto taken = [&](const std::filesystem::path& candidate) {
    return path_taken(candidate) || (others_free && !others_free(candidate.filename().string()));
  };
  std::filesystem::path candidate =
      folder / utf8_path(fmt::format("{}_{}{}", stem, seconds, suffix));
  for (int n = 1; taken(candidate); ++n) {
    candidate = folder / utf8_path(fmt::format("{}_{}_{}{}", stem, seconds, n, suffix));
  }
  return candidate;
}

CopyResult result_of(const TransferStats& stats, bool verify) {
  CopyResult result{.files_copied = stats.files_copied,
                    .outcome = JobOutcome::kVerified,
                    .files_verified = stats.files_verified,
                    .files_failed = stats.files_failed,
                    .files_not_reached = 0,
                    .copied_sources = {},
                    .duplicate_sources = {},
                    .format_verdict = {}};
  // Without checksums the outcome is kUnverified even when files failed; the failures then show
  // only in files_failed.
  if (!verify) {
    result.outcome = JobOutcome::kUnverified;
  } else if (stats.files_failed > 0) {
    result.outcome = JobOutcome::kFailedFiles;
  }
  return result;
}

}  // namespace

// Both directions count: with the card at /media/card, a base of /media/card/backup is caught by
// the first test and /media by the second.
bool overlaps_card(const std::filesystem::path& dest_base, const std::filesystem::path& card) {
  const std::filesystem::path card_path = resolved_path(card);
  return lies_within(dest_base, card_path) || lies_within(card_path, resolved_path(dest_base));
}

std::filesystem::path destination_base(const JobSettings& job, std::string_view configured) {
  std::filesystem::path base = utf8_path(configured);
  if (!base.is_absolute()) base = utf8_path(job.destination_root) / base;
  return base;
}

DestinationJob::DestinationJob(const JobSettings& job, std::string_view configured,
                               std::string log_suffix, FileSystem& fs)
    : job_(job),
      fs_(&fs),
      configured_(configured),
      suffix_(std::move(log_suffix)),
      base_(destination_base(job, configured)) {}

bool DestinationJob::prepare(const std::filesystem::path& card_root,
                             const std::optional<platform::VolumeProbe>& card,
                             const std::optional<offload::DestinationVolume>* before) {
  // Before anything is created: a destination on the card would be written
  // onto the card, or would find every file "already" there.
  if (overlaps_card(base_, card_root)) {
    log::engine().error("Destination {} overlaps the card {}: nothing is copied there.",
                        log::printable(base_.string()), log::printable(card_root.string()));
    return false;
  }
  if (const VolumeProblem problem = volume_problem(base_, drive(), card, &volume_);
      problem.kind != VolumeProblem::Kind::kNone) {
    log::engine().error("{}", log::printable(problem.message));
    drive_missing_ = problem.kind == VolumeProblem::Kind::kDriveMissing;
    return false;
  }
  if (before != nullptr && !on_its_drive(*before)) return false;
  std::error_code ec;
  if (!std::filesystem::exists(base_, ec)) {
    std::filesystem::create_directories(base_, ec);
    if (ec) {
      log::engine().error("Failed to create destination directory: {}",
                          log::printable(describe_error(ec, base_)));
      return false;
    }
    log::engine().info("Created destination directory: {}", log::printable(base_.string()));
  }
  return true;
}

const std::optional<platform::VolumeProbe>& DestinationJob::drive() {
  if (!drive_) drive_ = probe_folder(base_);
  return *drive_;
}

bool DestinationJob::on_its_drive(const std::optional<offload::DestinationVolume>& before) {
  if (!before || !volume_) return true;
  const VolumeProblem problem = moved_problem(base_, *before, *volume_);
  if (problem.kind == VolumeProblem::Kind::kNone) return true;
  log::engine().error("{}", log::printable(problem.message));
  drive_missing_ = true;
  return false;
}

void DestinationJob::index(const std::stop_token& cancel,
                           const std::function<void(std::size_t)>& files_found) {
  std::vector<std::string> stale_copies;
  index_ = index_existing_files(base_, &stale_copies,
                                {.cancel = cancel, .progress = files_found, .file_system = fs_});
  if (!cancel.stop_requested()) remove_stale_copies(stale_copies, *fs_);
}

Decision DestinationJob::decide(const ScanEntry& entry, std::uint64_t card_key,
                                const std::stop_token& cancel, const Group& group) {
  Decision decision;
  // A companion belongs beside its file: a copy of it elsewhere (another
  // card's same bytes under the same name) leaves the file without it.
  const bool beside_its_lead = group.lead != nullptr && !group.lead_at.empty();
  std::vector<IndexEntry> found =
      beside_its_lead ? beside_lead(entry, group)
                      : find_duplicates(index_, entry.name, entry.info, entry.path, cancel, *fs_);
  if (!found.empty()) {
    ++stats_.files_skipped;
    stats_.bytes_saved += entry.info.size;
    duplicate_sources_.push_back(entry.path);
    decision.kind = Decision::Kind::kDuplicate;
    // Vouched for only by a record of this very card file (same card, same
    // path on it, same size and times) found equal to this very copy, both
    // still as that ingest saw them (a file rewritten and its modification
    // time put back has a new change time).
    for (IndexEntry& candidate : found) {
      if (card_key == 0) break;
      const auto known = known_.find(offload::path_key(generic_path(candidate.path)));
      if (known == known_.end()) continue;
      if constexpr (kListingMayLag) {
        FileInfo own;
        if (!stat_file(utf8_path(candidate.path), &own, *fs_) || own.size != entry.info.size)
          continue;
        candidate.mtime_ns = own.mtime_ns;
        candidate.ctime_ns = own.ctime_ns;
      }
      const std::uint64_t now = offload::voucher_stamp({.size = entry.info.size,
                                                        .mtime_ns = candidate.mtime_ns,
                                                        .ctime_ns = candidate.ctime_ns,
                                                        .card_key = card_key,
                                                        .card_size = entry.info.size,
                                                        .card_mtime_ns = entry.info.mtime_ns,
                                                        .card_ctime_ns = entry.info.ctime_ns});
      if (now != 0 && known->second.stamp == now) {
        decision.existing = std::move(candidate);
        decision.vouched = true;
        list_found_copy(entry, decision.existing, {}, cancel);
        return decision;
      }
    }
    decision.existing = found.front();
    decision.candidates = std::move(found);
    return decision;
  }
  if (group.lead_kept_out) {
    // Not beside another camera's file of its lead's name.
    log::engine().info("{}", file_line(fmt::format("Conflict policy 'skip' active: Skipping {}",
                                                   log::printable(entry.name))));
    ++stats_.files_skipped;
    decision.kind = Decision::Kind::kNameTaken;
    return decision;
  }
  std::optional<Placement> placement = placement_for(entry, true, group);
  if (!placement) {
    decision.kind = Decision::Kind::kNameTaken;
    return decision;
  }
  decision.placement = std::move(*placement);
  return decision;
}

std::vector<IndexEntry> DestinationJob::beside_lead(const ScanEntry& entry,
                                                    const Group& group) const {
  if (group.lead == nullptr || group.lead_at.empty()) return {};
  const std::filesystem::path there =
      group.lead_at.parent_path() /
      utf8_path(companion_target_name(*entry.companion, entry.name,
                                      group.lead_at.filename().string(), group.lead->name));
  FileInfo info;
  if (!stat_file(there, &info, *fs_) || info.size != entry.info.size ||
      !same_file_time(info.mtime_ns, entry.info.mtime_ns)) {
    return {};
  }
  log::engine().info("Skipping {} (Duplicate found at {})", log::printable(entry.name),
                     log::printable(there.filename().string()));
  return {IndexEntry{.mtime_ns = info.mtime_ns, .path = there.string(), .ctime_ns = info.ctime_ns}};
}

std::optional<Placement> DestinationJob::beside(const ScanEntry& entry, const Group& group) {
  --stats_.files_skipped;
  stats_.bytes_saved -= entry.info.size;
  if (const auto at = std::find(duplicate_sources_.rbegin(), duplicate_sources_.rend(), entry.path);
      at != duplicate_sources_.rend()) {
    duplicate_sources_.erase(std::next(at).base());
  }
  return placement_for(entry, false, group);
}

std::optional<Placement> DestinationJob::placement_for(const ScanEntry& entry, bool may_replace,
                                                       const Group& group) {
  Placement placement;
  std::string name = entry.name;
  if (group.lead != nullptr && !group.lead_at.empty() && entry.companion) {
    placement.folder = group.lead_at.parent_path();
    name = companion_target_name(*entry.companion, entry.name, group.lead_at.filename().string(),
                                 group.lead->name);
  } else {
    // A companion whose lead has no place here goes where the lead would.
    const ScanEntry& by = group.lead != nullptr ? *group.lead : entry;
    placement.folder =
        find_target_folder(job_.naming_convention, base_, local_date(by.info.mtime_ns));
    if (job_.sort_media_types) {
      const MediaCategory category = category_of(to_lower_ascii(file_extension(by.name)));
      if (const auto sub = sort_subfolder(category); !sub.empty()) placement.folder /= sub;
    }
  }
  placement.target = placement.folder / utf8_path(name);
  // Renamed, a file and its companions keep one stem: a companion's name
  // taken renames them all.
  const auto companions_free = [&](const std::string& lead_name) {
    for (const ScanEntry& companion : group.companions) {
      const std::filesystem::path there =
          placement.folder / utf8_path(companion_target_name(*companion.companion, companion.name,
                                                             lead_name, entry.name));
      // Its own copy from an earlier ingest (whose lead failed, or came from
      // a card without its companions) leaves the name to it: the duplicate
      // test confirms it.
      FileInfo info;
      if (path_taken(there) &&
          !(stat_file(there, &info, *fs_) && info.size == companion.info.size &&
            same_file_time(info.mtime_ns, companion.info.mtime_ns))) {
        return false;
      }
    }
    return true;
  };
  const bool renames = job_.conflict_policy == ConflictPolicy::kRename ||
                       (!may_replace && job_.conflict_policy == ConflictPolicy::kOverwrite);
  const bool taken = path_taken(placement.target);
  if (!taken && (!renames || companions_free(name))) return placement;
  if (taken) {
    const std::string file = log::printable(entry.name);
    if (job_.conflict_policy == ConflictPolicy::kSkip) {
      log::engine().info(
          "{}", file_line(fmt::format("Conflict policy 'skip' active: Skipping {}", file)));
      ++stats_.files_skipped;
      return std::nullopt;
    }
    if (may_replace && job_.conflict_policy == ConflictPolicy::kOverwrite) {
      if (!recorded(placement.target)) {
        log::engine().info("{}", file_line(fmt::format(
                                     "Conflict policy 'overwrite' active: Overwriting {}", file)));
        placement.replace = true;
        return placement;
      }
      // An ASC MHL history keeps a path's first content for good: a file
      // replaced under it would be found changed by every check. It stays;
      // the card's file gets a name of its own.
      log::engine().info(
          "{}", file_line(fmt::format("Conflict policy 'overwrite' active: {} is listed in the "
                                      "destination's ASC MHL history, so it is kept and the "
                                      "card's file is renamed",
                                      file)));
    }
  }
  placement.target = renamed_target(
      placement.folder, name, entry.info.mtime_ns,
      group.companions.empty() ? std::function<bool(const std::string&)>() : companions_free);
  return placement;
}

bool DestinationJob::recorded(const std::filesystem::path& target) {
  if (!job_.write_ascmhl) return false;
  // Asked of the history that holds the file: a card folder with a history
  // of its own lists its files there.
  const std::string path = manifest_path(target);
  const std::size_t slash = path.rfind('/');
  const std::string history =
      ascmhl::owning_history(base_, slash == std::string::npos ? "" : path.substr(0, slash));
  auto [listed, first] = recorded_.try_emplace(history);
  if (first) {
    listed->second = ascmhl::recorded_paths(history.empty() ? base_ : base_ / utf8_path(history));
  }
  if (!listed->second) return true;  // a history that cannot be read may list it
  return listed->second->contains(history.empty() ? path : path.substr(history.size() + 1));
}

// Callers pass the result as an argument to "{}" and not as the format itself, because braces in a
// file name would be read as placeholders.
std::string DestinationJob::file_line(std::string_view text) const {
  return std::string(text) + suffix_;
}

void DestinationJob::copying(const ScanEntry& entry, const Placement& placement) const {
  log::engine().info("{}",
                     file_line(fmt::format("Copying: {} -> {}", log::printable(entry.name),
                                           log::printable(placement.folder.filename().string()))));
}

void DestinationJob::verifying(const ScanEntry& entry) const {
  log::engine().info(
      "{}", file_line(fmt::format("Verifying checksum for {}...", log::printable(entry.name))));
}

void DestinationJob::failed(const ScanEntry& entry, std::string_view why) {
  log::engine().error("{}",
                      file_line(fmt::format("Failed to copy {}: {}", log::printable(entry.path),
                                            log::printable(why))));
  ++stats_.files_failed;
}

// Raises files_failed just as failed() does, so one file must be reported through one of the two,
// not both.
void DestinationJob::mismatch(const ScanEntry& entry) {
  // Only the temporary copy goes; a file being overwritten stays.
  log::engine().error(
      "{}",
      file_line(fmt::format("Checksum mismatch for {}! Copied file is corrupted. Deleting copy.",
                            log::printable(entry.name))));
  ++stats_.files_failed;
}

void DestinationJob::verified(const ScanEntry& entry) {
  log::engine().info("{}", file_line(fmt::format("Checksum verified for {}. Match successful.",
                                                 log::printable(entry.name))));
  ++stats_.files_verified;
}

// Changes no count. A caller that treats the file as failed has to say so through add_failures().
void DestinationJob::differs(const ScanEntry& entry, const std::string& existing) const {
  log::engine().warn(
      "{}", file_line(fmt::format("{} has the name, size and time of {} but other content: the "
                                  "card's file has no copy here.",
                                  log::printable(existing), log::printable(entry.path))));
}

void DestinationJob::copied(const ScanEntry& entry, const std::filesystem::path& target,
                            const FileInfo& placed, bool has_gps, std::string_view xxh128) {
  // A companion is no photo or clip of its own in the breakdown.
  if (entry.companion) {
    ++stats_.companions_copied;
  } else {
    stats_.type_counts.add(category_of(to_lower_ascii(file_extension(entry.name))));
  }
  if (has_gps) ++stats_.gps_count;
  log::engine().info("{}", file_line(fmt::format("Copied: {}", log::printable(entry.name))));
  ++stats_.files_copied;
  stats_.bytes_copied += entry.info.size;
  copied_sources_.push_back(entry.path);
  // As it stands on the disk (its own change time): what a later file of
  // this card that finds it records.
  add_to_index(index_, entry.name, placed, target);
  if (job_.write_ascmhl && !xxh128.empty()) {
    std::string path = manifest_path(target);
    if (!ascmhl::xml_can_hold(path)) {
      // Written into the generation, it would leave no tool able to read it.
      log::engine().error("{}", file_line(fmt::format("Left out of the ASC MHL manifest: {} ({})",
                                                      log::printable(path), kNameXmlCannotHold)));
      unlisted_.push_back(entry.path);
      return;
    }
    list_in_manifest(std::move(path), placed, std::string(xxh128));
  }
}

void DestinationJob::list_in_manifest(std::string path, const FileInfo& info, std::string xxh128) {
  placed_.push_back({.path = std::move(path),
                     .size = info.size,
                     .modified = static_cast<std::time_t>(info.mtime_ns / 1'000'000'000),
                     .xxh128 = std::move(xxh128)});
}

void DestinationJob::list_found_copy(const ScanEntry& entry, const IndexEntry& copy,
                                     std::string_view xxh128, const std::stop_token& cancel) {
  if (!job_.write_ascmhl) return;
  const std::filesystem::path target = utf8_path(copy.path);
  std::string path = manifest_path(target);
  std::string why;
  if (std::any_of(placed_.begin(), placed_.end(),
                  [&path](const auto& placed) { return placed.path == path; })) {
    return;
  }
  if (!ascmhl::xml_can_hold(path)) {
    why = kNameXmlCannotHold;
  } else {
    // Only what the history vouches for counts: a chained generation, read
    // whole (one the chain does not list, or one that cannot be read, may
    // say anything).
    const std::size_t slash = path.rfind('/');
    const std::string history =
        ascmhl::owning_history(base_, slash == std::string::npos ? "" : path.substr(0, slash));
    auto [listed, first] = chained_.try_emplace(history);
    if (first) {
      std::set<std::string> paths;
      if (const Status read =
              ascmhl::chained_paths(history.empty() ? base_ : base_ / utf8_path(history), &paths);
          read.is_ok()) {
        listed->second = std::move(paths);
      } else {
        listed->second = read.message();
      }
    }
    if (const auto* paths = std::get_if<std::set<std::string>>(&listed->second)) {
      if (paths->contains(history.empty() ? path : path.substr(history.size() + 1))) return;
    } else {
      why = "its ASC MHL history cannot be read: " + std::get<std::string>(listed->second);
    }
  }
  // No manifest lists the card file's copy (placed with manifests off, or
  // when the last one could not be written): this generation does, from
  // the read that found it equal to the card's file, or from one of its own.
  std::string hash(xxh128);
  FileInfo info;
  if (why.empty() && hash.empty()) {
    std::string sha256;
    hash::HashRead how;
    how.cancel = cancel;
    if (const Status read = hash::hash_file(target, how, &sha256, nullptr, &hash); !read.is_ok()) {
      why = read.message();
    }
  }
  if (why.empty() && !stat_file(target, &info, *fs_)) why = "it cannot be looked at";
  if (!why.empty()) {
    log::engine().error("{}",
                        file_line(fmt::format("Not in any ASC MHL manifest: the copy of {} ({})",
                                              log::printable(entry.path), log::printable(why))));
    unlisted_.push_back(entry.path);
    return;
  }
  list_in_manifest(std::move(path), info, std::move(hash));
}

std::string DestinationJob::manifest_path(const std::filesystem::path& target) const {
  // UTF-8, as the generation is: on Windows generic_string() would give the
  // code page's bytes.
  return generic_utf8_text(target.lexically_relative(base_));
}

DestinationJob::HistoryOutcome DestinationJob::write_history() {
  if (history_) return *history_;
  history_.emplace(HistoryOutcome{});
  if (placed_.empty()) return *history_;
  const ascmhl::Creator creator{.tool = "Tarnlow",
                                .version = kVersion,
                                .hostname = host_name(),
                                .author = job_.ascmhl_author,
                                .location = job_.ascmhl_location,
                                .comment = job_.ascmhl_comment};
  // Files inside a card folder with its own history go into that one.
  std::vector<std::filesystem::path> written;
  if (const Status added =
          ascmhl::add_generations(base_, placed_, creator, std::time(nullptr), &written);
      !added.is_ok()) {
    log::engine().error("Failed to write the ASC MHL manifest in {}: {}",
                        log::printable(utf8_text(base_)), log::printable(added.message()));
    history_->failed = true;
    return *history_;
  }
  for (const auto& generation : written) {
    log::engine().info("ASC MHL manifest saved to: {}", log::printable(utf8_text(generation)));
  }
  return *history_;
}

CopyResult DestinationJob::finish(std::string_view label, std::size_t files, std::size_t reached,
                                  bool cancelled, std::chrono::duration<double> elapsed,
                                  const offload::Verdict& verdict) {
  const std::string shown_label = log::printable(label);
  // What was placed and verified is listed even when the job stops early
  // (written before the card was judged; here for a caller that did not).
  write_history();
  CopyResult result = result_of(stats_, job_.verify_checksum);
  result.format_verdict = verdict;
  result.copied_sources = std::move(copied_sources_);
  result.duplicate_sources = std::move(duplicate_sources_);
  // With 120 files and 45 reached, 75 are missed and kInterrupted replaces the outcome from
  // result_of(). A cancel that comes once all 120 are reached leaves that outcome as it is.
  if (cancelled && reached < files) {
    // Not a finished job: the card is not safe to format.
    const std::size_t missed = files - reached;
    log::engine().info(
        "Interrupted processing {}: {} of {} files not reached. Copied: {}, Skipped: {}, "
        "Failed: {}",
        shown_label, missed, files, stats_.files_copied, stats_.files_skipped, stats_.files_failed);
    result.outcome = JobOutcome::kInterrupted;
    result.files_not_reached = static_cast<std::int64_t>(missed);
    return result;
  }
  log::engine().info("Finished processing {}. Copied: {}, Skipped: {}, Failed: {}", shown_label,
                     stats_.files_copied, stats_.files_skipped, stats_.files_failed);
  // Such a late cancel still leaves the report out. Elapsed time has a floor of 0.1 s, so a job of
  // 0.02 s is reported as 0.1 s and never as zero.
  if (!cancelled && job_.generate_report) {
    write_transfer_report(job_.report_folder, stats_, label, base_, std::max(0.1, elapsed.count()),
                          verification_text(result), job_.verify_checksum, verdict.line);
  }
  return result;
}

}  // namespace tarnlow::engine::internal
