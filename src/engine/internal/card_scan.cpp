#include "engine/internal/card_scan.h"

#include <algorithm>

#include "base/file_io.h"
#include "engine/file_walk.h"
#include "engine/internal/companions.h"
#include "engine/internal/housekeeping.h"
#include "engine/media_content.h"
#include "engine/media_types.h"
#include "log/log.h"
#include "log/log_format.h"

namespace tarnlow::engine::internal {

namespace {

// A camera's housekeeping by the table, unless its bytes are a photo's or a
// clip's: the table's folders are the camera's, a file put there by hand is
// not (read only for the few files the table names).
bool housekeeping(std::string_view on_card, const std::string& path) {
  return camera_housekeeping(on_card) && media_content_of_file(path) == MediaContent::kNone;
}

}  // namespace

bool not_card_content(const JobSettings& job, const std::string& root, const std::string& path,
                      std::string_view name) {
  const std::string_view relative = on_card(root, path);
  if (computer_file(relative)) return true;
  return !job.extensions.contains(to_lower_ascii(file_extension(name))) &&
         housekeeping(relative, path);
}

std::string_view on_card(std::string_view root, std::string_view path) {
  std::string_view relative = path.substr(std::min(path.size(), root.size()));
  while (!relative.empty() && (relative.front() == '/' || relative.front() == '\\')) {
    relative.remove_prefix(1);
  }
  return relative;
}

std::filesystem::path source_root_of(std::string_view source_drive) {
#ifdef _WIN32
  // "E:" alone names the current folder on E; its root is "E:\".
  if (source_drive.size() == 2 && source_drive[1] == ':') {
    return utf8_path(std::string(source_drive) + "\\");
  }
#endif
  return utf8_path(source_drive);
}

CardScan scan_card(const std::filesystem::path& root, const JobSettings& job,
                   const std::stop_token& cancel, ProgressThrottle& progress, FileSystem& fs) {
  CardScan scan;
  WalkOptions options;
  options.file_system = &fs;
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
  const std::string root_text = root.string();
  std::vector<ScanEntry> others;  // neither tracked nor a computer's
  // A folder's files come together: its rules are asked once.
  std::string folder;
  bool computer_folder_now = false;
  walk_files(
      // A file named like a temporary copy of ours is the card's own all the
      // same (no destination may lie on the card): it counts as untracked.
      root, [](std::string_view) { return true; },
      [&](const std::string& path, std::string_view name, const FileInfo& info) {
        const std::string_view in = std::string_view(path).substr(0, path.size() - name.size());
        if (in != folder) {
          folder = in;
          computer_folder_now = computer_folder(on_card(root_text, folder));
        }
        if (computer_folder_now || computer_name(name)) return;
        if (!job.extensions.contains(to_lower_ascii(file_extension(name)))) {
          others.push_back({info, path, std::string(name), {}});
          return;
        }
        scan.entries.push_back({info, path, std::string(name), {}});
        progress.progress().files_done = static_cast<std::int64_t>(scan.entries.size());
        progress.report();
      },
      options);
  // Newest first; files of one time in the reverse order of their paths, as
  // a camera numbers them, whatever order the file system lists them in.
  std::sort(scan.entries.begin(), scan.entries.end(), [](const ScanEntry& a, const ScanEntry& b) {
    return a.info.mtime_ns != b.info.mtime_ns ? a.info.mtime_ns > b.info.mtime_ns : a.path > b.path;
  });
  if (job.copy_companions) gather_companions(scan.entries, others);
  for (ScanEntry& other : others) {
    // Read once: for the verdict's words, and to keep a photo in a
    // housekeeping folder.
    const MediaContent content = media_content_of_file(other.path);
    if (content != MediaContent::kNone || !camera_housekeeping(on_card(root_text, other.path))) {
      other.media_kind = media_content_key(content);
      scan.untracked.push_back(std::move(other));
    }
  }
  std::sort(scan.untracked.begin(), scan.untracked.end(),
            [](const ScanEntry& a, const ScanEntry& b) { return a.path < b.path; });
  return scan;
}

std::string card_path(const std::string& root, const std::string& path) {
  std::string relative(on_card(root, path));
  std::replace(relative.begin(), relative.end(), '\\', '/');
  return relative;
}

}  // namespace tarnlow::engine::internal
