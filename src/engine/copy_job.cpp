#include "engine/copy_job.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "engine/dated_folder.h"
#include "engine/destination_index.h"
#include "engine/file_walk.h"
#include "engine/gps.h"
#include "engine/internal/progress_throttle.h"
#include "engine/internal/temporary_copy_name.h"
#include "engine/job_settings.h"
#include "engine/media_types.h"
#include "engine/safe_copy.h"
#include "engine/transfer_report.h"
#include "engine/transfer_stats.h"
#include "settings/log.h"
#include "settings/log_format.h"
#include "settings/os.h"

namespace tarnlow::engine {
namespace {

using settings::Json;

struct ScanEntry {
  FileInfo info;
  std::string path;  // text: most files of a card are skipped, never opened
  std::string name;
};

std::filesystem::path source_root_of(std::string_view source_drive) {
#ifdef _WIN32
  // "E:" alone names the current folder on E; its root is "E:\".
  if (source_drive.size() == 2 && source_drive[1] == ':') return std::string(source_drive) + "\\";
#endif
  return std::filesystem::path(source_drive);
}

struct Scan {
  std::vector<ScanEntry> entries;  // newest first
  std::int64_t unreadable = 0;     // folders and files that could not be read
};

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
      root,
      [&job](std::string_view name) {
        return !is_temporary_copy_name(name) &&
               job.extensions.contains(to_lower_ascii(file_extension(name)));
      },
      [&scan, &progress](const std::string& path, std::string_view name, const FileInfo& info) {
        scan.entries.push_back({info, path, std::string(name)});
        progress.progress().files_done = static_cast<std::int64_t>(scan.entries.size());
        progress.report();
      },
      options);
  std::stable_sort(
      scan.entries.begin(), scan.entries.end(),
      [](const ScanEntry& a, const ScanEntry& b) { return a.info.mtime_ns > b.info.mtime_ns; });
  return scan;
}

Date local_date(std::int64_t mtime_ns) {
  const std::time_t seconds = static_cast<std::time_t>(
      mtime_ns >= 0 ? mtime_ns / 1'000'000'000 : -((-mtime_ns + 999'999'999) / 1'000'000'000));
  std::tm tm{};
  if (!local_time(seconds, &tm)) throw std::runtime_error("the file's date cannot be converted");
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

bool path_taken(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// "{stem}_{seconds}{suffix}", then "{stem}_{seconds}_1{suffix}" and on until
// a name is free.
std::filesystem::path renamed_target(const std::filesystem::path& folder, std::string_view name,
                                     std::int64_t mtime_ns) {
  const std::string_view suffix = file_extension(name);
  const std::string_view stem = name.substr(0, name.size() - suffix.size());
  const std::int64_t seconds = mtime_ns / 1'000'000'000;  // whole seconds, fraction dropped
  std::filesystem::path candidate = folder / fmt::format("{}_{}{}", stem, seconds, suffix);
  for (int n = 1; path_taken(candidate); ++n) {
    candidate = folder / fmt::format("{}_{}_{}{}", stem, seconds, n, suffix);
  }
  return candidate;
}

// Whether the destination is the card, lies on it, or holds it, links and
// ".." resolved.
bool overlaps_card(const std::filesystem::path& dest_base, const std::filesystem::path& card) {
  const std::filesystem::path card_path = resolved_path(card);
  return lies_within(dest_base, card_path) || lies_within(card_path, resolved_path(dest_base));
}

class Job {
 public:
  Job(const JobSettings& job, const CopyOptions& options, std::filesystem::path dest_base,
      DestinationIndex index, internal::ProgressThrottle& progress)
      : job_(job),
        options_(options),
        dest_base_(std::move(dest_base)),
        index_(std::move(index)),
        progress_(progress) {}

  // False when a stop request abandoned the file half-way.
  bool handle(const ScanEntry& entry) {
    JobProgress& progress = progress_.progress();
    progress.current_file = entry.name;
    const std::uint64_t bytes_before = progress.bytes_done;
    try {
      handle_or_throw(entry);
    } catch (const std::exception& e) {
      if (options_.cancel.stop_requested()) return false;  // abandoned, not failed
      log::engine().error("Failed to copy {}: {}", log::printable(entry.path),
                          log::printable(e.what()));
      ++stats_.files_failed;
    }
    ++progress.files_done;
    progress.bytes_done = bytes_before + entry.info.size;
    progress_.report();
    return true;
  }

  void add_failures(std::int64_t count) { stats_.files_failed += count; }
  const TransferStats& stats() const { return stats_; }
  // What the job's result says by file.
  void fill_sources(CopyResult* result) {
    result->copied_sources = std::move(copied_sources_);
    result->duplicate_sources = std::move(duplicate_sources_);
  }

 private:
  void handle_or_throw(const ScanEntry& entry) {
    progress_.set_phase(JobPhase::kCopying);
    if (find_duplicate(index_, entry.name, entry.info, entry.path, options_.cancel)) {
      ++stats_.files_skipped;
      stats_.bytes_saved += entry.info.size;
      duplicate_sources_.push_back(entry.path);
      return;
    }
    const std::string file = log::printable(entry.name);  // for log lines
    const std::string lower_extension = to_lower_ascii(file_extension(entry.name));
    const MediaCategory category = category_of(lower_extension);

    std::filesystem::path folder =
        find_target_folder(job_.naming_convention, dest_base_, local_date(entry.info.mtime_ns));
    if (job_.sort_media_types) {
      if (const auto sub = sort_subfolder(category); !sub.empty()) folder /= sub;
    }
    std::filesystem::path target = folder / entry.name;
    bool replace = false;
    if (path_taken(target)) {
      if (job_.conflict_policy == ConflictPolicy::kSkip) {
        log::engine().info("Conflict policy 'skip' active: Skipping {}", file);
        ++stats_.files_skipped;
        return;
      }
      if (job_.conflict_policy == ConflictPolicy::kOverwrite) {
        log::engine().info("Conflict policy 'overwrite' active: Overwriting {}", file);
        replace = true;
      } else {
        target = renamed_target(folder, entry.name, entry.info.mtime_ns);
      }
    }

    std::filesystem::create_directories(folder);
    log::engine().info("Copying: {} -> {}", file, log::printable(folder.filename().string()));
    TempCopy copy;
    JobProgress& progress = progress_.progress();
    const std::uint64_t bytes_before = progress.bytes_done;
    throw_if_failed(copy_to_temp(entry.path, entry.info, folder, &copy, options_.cancel,
                                 [&](std::uintmax_t copied) {
                                   progress.bytes_done = bytes_before + copied;
                                   progress_.report();
                                 }));
    if (options_.after_copy) options_.after_copy(copy.path());

    if (job_.verify_checksum) {
      progress_.set_phase(JobPhase::kVerifying);
      progress_.report();
      log::engine().info("Verifying checksum for {}...", file);
      bool equal = false;
      throw_if_failed(verify_copy(entry.path, copy, entry.info.size, &equal, options_.cancel));
      if (!equal) {
        // Only the temporary copy goes; a file being overwritten stays.
        log::engine().error("Checksum mismatch for {}! Copied file is corrupted. Deleting copy.",
                            file);
        ++stats_.files_failed;
        return;
      }
      throw_if_failed(place_copy(copy, target, replace));
      log::engine().info("Checksum verified for {}. Match successful.", file);
      ++stats_.files_verified;
    } else {
      throw_if_failed(place_copy(copy, target, replace));
    }

    stats_.type_counts.add(category);
    if (extract_gps_coordinates(entry.path)) ++stats_.gps_count;
    log::engine().info("Copied: {}", file);
    ++stats_.files_copied;
    stats_.bytes_copied += entry.info.size;
    copied_sources_.push_back(entry.path);
    add_to_index(index_, entry.name, entry.info, target);
  }

  static void throw_if_failed(const IoStatus& status) {
    if (!status.is_ok()) throw std::runtime_error(status.message());
  }

  const JobSettings& job_;
  const CopyOptions& options_;
  const std::filesystem::path dest_base_;
  DestinationIndex index_;
  internal::ProgressThrottle& progress_;
  TransferStats stats_;
  std::vector<std::string> copied_sources_;
  std::vector<std::string> duplicate_sources_;
};

CopyResult result_of(const TransferStats& stats, bool verify) {
  CopyResult result{.files_copied = stats.files_copied,
                    .outcome = JobOutcome::kVerified,
                    .files_verified = stats.files_verified,
                    .files_failed = stats.files_failed,
                    .files_not_reached = 0,
                    .copied_sources = {},
                    .duplicate_sources = {}};
  if (!verify) {
    result.outcome = JobOutcome::kUnverified;
  } else if (stats.files_failed > 0) {
    result.outcome = JobOutcome::kFailedFiles;
  }
  return result;
}

// A job stopped before its file loop: nothing was copied and nothing counted.
CopyResult interrupted_before_files(const std::string& shown_label, std::string_view while_doing) {
  log::engine().info("Interrupted processing {} while {}.", shown_label, while_doing);
  return {.files_copied = 0,
          .outcome = JobOutcome::kInterrupted,
          .files_verified = 0,
          .files_failed = 0,
          .files_not_reached = 0,
          .copied_sources = {},
          .duplicate_sources = {}};
}

}  // namespace

CopyResult copy_files(const settings::SettingsManager& settings, std::string_view source_drive,
                      std::string_view label, std::string_view dest_subfolder,
                      const CopyOptions& options) {
  const JobSettings job_settings = read_job_settings(settings);
  const std::string shown_label = log::printable(label);
  log::engine().info("Target Drive Found: {} ({}) -> {}", shown_label, log::printable(source_drive),
                     log::printable(dest_subfolder));
  const std::filesystem::path source_root = source_root_of(source_drive);

  std::filesystem::path dest_base(dest_subfolder);
  if (!dest_base.is_absolute()) {
    dest_base = std::filesystem::path(job_settings.destination_root) / dest_base;
  }
  // Before anything is created: a destination on the card would be written
  // onto the card, or would find every file "already" there.
  if (overlaps_card(dest_base, source_root)) {
    log::engine().error("Destination {} overlaps the card {}: nothing is copied there.",
                        log::printable(dest_base.string()), log::printable(source_root.string()));
    return {};
  }
  std::error_code ec;
  if (!std::filesystem::exists(dest_base, ec)) {
    std::filesystem::create_directories(dest_base, ec);
    if (ec) {
      log::engine().error("Failed to create destination directory: {}",
                          log::printable(describe_error(ec, dest_base)));
      return {};
    }
    log::engine().info("Created destination directory: {}", log::printable(dest_base.string()));
  }
  if (!std::filesystem::exists(source_root, ec)) {
    log::engine().error("Source path {} does not exist.", log::printable(source_root.string()));
    return {};
  }

  internal::ProgressThrottle progress(options.progress, {.label = std::string(label),
                                                         .destination = std::string(dest_subfolder),
                                                         .phase = JobPhase::kIndexing,
                                                         .files_done = 0,
                                                         .files_total = 0,
                                                         .bytes_done = 0,
                                                         .bytes_total = 0,
                                                         .current_file = {}});
  progress.enter(JobPhase::kIndexing);
  std::vector<std::string> stale_copies;
  DestinationIndex index =
      index_existing_files(dest_base, &stale_copies,
                           {.cancel = options.cancel, .progress = [&progress](std::size_t files) {
                              progress.progress().files_done = static_cast<std::int64_t>(files);
                              progress.report();
                            }});
  if (options.cancel.stop_requested()) {
    return interrupted_before_files(shown_label, "indexing the destination");
  }
  remove_stale_copies(stale_copies);
  log::engine().info("Scanning {} for new media...", log::printable(source_root.string()));
  const auto started = std::chrono::steady_clock::now();
  progress.progress().files_done = 0;
  progress.enter(JobPhase::kScanning);
  const Scan scan = scan_source(source_root, job_settings, options.cancel, progress);
  if (options.cancel.stop_requested()) {
    return interrupted_before_files(shown_label, "scanning the card");
  }
  log::engine().info("Found {} media files. Processing newest first...", scan.entries.size());

  JobProgress& counts = progress.progress();
  counts.files_done = 0;
  counts.files_total = static_cast<std::int64_t>(scan.entries.size());
  for (const ScanEntry& entry : scan.entries) counts.bytes_total += entry.info.size;
  progress.enter(JobPhase::kCopying);
  Job job(job_settings, options, dest_base, std::move(index), progress);
  job.add_failures(scan.unreadable);
  std::size_t reached = 0;
  for (const ScanEntry& entry : scan.entries) {
    if (options.cancel.stop_requested() || !job.handle(entry)) break;
    ++reached;
  }

  counts.current_file.clear();
  progress.report(true);  // where the loop ended, however fast it ran

  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  const double duration_seconds = std::max(0.1, elapsed.count());
  const TransferStats& stats = job.stats();
  if (options.cancel.stop_requested() && reached < scan.entries.size()) {
    // Not a finished job: the card is not safe to format.
    const std::size_t missed = scan.entries.size() - reached;
    log::engine().info(
        "Interrupted processing {}: {} of {} files not reached. Copied: {}, Skipped: {}, "
        "Failed: {}",
        shown_label, missed, scan.entries.size(), stats.files_copied, stats.files_skipped,
        stats.files_failed);
    CopyResult result = result_of(stats, job_settings.verify_checksum);
    result.outcome = JobOutcome::kInterrupted;
    result.files_not_reached = static_cast<std::int64_t>(missed);
    job.fill_sources(&result);
    return result;
  }
  log::engine().info("Finished processing {}. Copied: {}, Skipped: {}, Failed: {}", shown_label,
                     stats.files_copied, stats.files_skipped, stats.files_failed);
  CopyResult result = result_of(stats, job_settings.verify_checksum);
  job.fill_sources(&result);
  if (!options.cancel.stop_requested() && job_settings.generate_report) {
    progress.enter(JobPhase::kReport);
    write_transfer_report(job_settings.report_folder, stats, label, dest_base, duration_seconds,
                          verification_text(result), job_settings.verify_checksum);
  }
  return result;
}

}  // namespace tarnlow::engine
