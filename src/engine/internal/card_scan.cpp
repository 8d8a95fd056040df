#include "engine/internal/card_scan.h"

#include <algorithm>

#include "engine/file_walk.h"
#include "engine/media_content.h"
#include "engine/media_types.h"
#include "settings/log.h"
#include "settings/log_format.h"

namespace tarnlow::engine::internal {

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

std::filesystem::path source_root_of(std::string_view source_drive) {
#ifdef _WIN32
  // "E:" alone names the current folder on E; its root is "E:\".
  if (source_drive.size() == 2 && source_drive[1] == ':') return std::string(source_drive) + "\\";
#endif
  return std::filesystem::path(source_drive);
}

CardScan scan_card(const std::filesystem::path& root, const JobSettings& job,
                   const std::stop_token& cancel, ProgressThrottle& progress) {
  CardScan scan;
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
      // A file named like a temporary copy of ours is the card's own all the
      // same (no destination may lie on the card): it counts as untracked.
      root, [](std::string_view) { return true; },
      [&scan, &progress, &job](const std::string& path, std::string_view name,
                               const FileInfo& info) {
        if (system_file(path, name)) return;
        if (!job.extensions.contains(to_lower_ascii(file_extension(name)))) {
          scan.untracked.push_back({info, path, std::string(name),
                                    std::string(media_content_key(media_content_of_file(path)))});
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

std::string card_path(const std::string& root, const std::string& path) {
  std::string relative = path.substr(std::min(path.size(), root.size()));
  relative.erase(0, relative.find_first_not_of("/\\"));
  std::replace(relative.begin(), relative.end(), '\\', '/');
  return relative;
}

}  // namespace tarnlow::engine::internal
