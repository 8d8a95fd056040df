#include "atlas/atlas_scan.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/file_io.h"
#include "engine/file_walk.h"
#include "engine/gps.h"
#include "engine/media_types.h"
#include "engine/report_folder.h"
#include "log/log.h"
#include "settings/stored_drives.h"

namespace tarnlow::atlas {
namespace {

namespace fs = std::filesystem;

// The cache of a large library is tens of megabytes; a cache refused as too
// large would be read as empty and every photo opened again.
constexpr std::size_t kMaxCacheBytes = std::size_t{1} << 30;

// Photos and RAW files alike: a camera writes the same EXIF GPS block into
// its RAW as into its JPEG, and a RAW-only card has no JPEG to read instead.
bool is_photo_name(std::string_view name) {
  std::string extension(engine::file_extension(name));
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return engine::carries_exif_gps(extension);
}

// Photos read at once: enough to keep every reader busy, few enough that
// progress and a stop are seen soon.
constexpr std::size_t kBatch = 128;

unsigned reader_count() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

// A photo's position, none when it has none; the outer none when it could
// not be read through now.
using Position = std::optional<std::optional<LatLon>>;

// The positions of the photos, in their order, read on several threads:
// opening and parsing each photo is nearly all a first scan costs, and the
// cores and the disk have room for more than one at a time. Stops early
// (leaving the rest unread) when asked.
std::vector<Position> read_positions(const std::vector<std::string>& paths, std::stop_token stop) {
  std::vector<Position> positions(paths.size());
  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  auto work = [&] {
    try {
      for (std::size_t i = next++; i < paths.size() && !stop.stop_requested(); i = next++) {
        const engine::GpsRead read = engine::read_gps_coordinates(utf8_path(paths[i]));
        if (read.position) {
          positions[i] = Position{LatLon{read.position->latitude, read.position->longitude}};
        } else if (read.complete) {
          positions[i].emplace();  // read whole: it has none
        }
      }
    } catch (...) {
      const std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::current_exception();
      next = paths.size();
    }
  };
  {
    std::vector<std::jthread> helpers;
    const auto wanted = std::min<std::size_t>(reader_count(), paths.size());
    for (std::size_t i = 1; i < wanted; ++i) {
      try {
        helpers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // out of threads: read with the ones there are
      }
    }
    work();
  }
  if (failure) std::rethrow_exception(failure);
  return positions;
}

}  // namespace

std::vector<fs::path> atlas_scan_folders(const settings::SettingsManager& settings) {
  const settings::Json root_value = settings.get("destination_root", "");
  const std::string root = root_value.is_string() ? root_value.get<std::string>() : "";
  const std::set<std::string> disabled = settings::atlas_off_set(settings);
  // A joined path is spelt with the system's separator ("/srv/photos\rel"
  // on Windows) where the stored text may have another: those compare as
  // paths, element by element.
  std::set<fs::path> disabled_paths;
  for (const std::string& text : disabled) disabled_paths.insert(utf8_path(text));
  std::vector<fs::path> folders;
  std::set<std::string> seen;
  for (const settings::StoredDrive& drive : settings::stored_drives(settings)) {
    for (const std::string& destination : drive.destinations) {
      fs::path folder = utf8_path(destination);
      if (folder.is_relative() && !root.empty()) folder = utf8_path(root) / folder;
      if (disabled.count(destination) != 0 || disabled_paths.count(folder) != 0) continue;
      if (seen.insert(utf8_text(folder.lexically_normal())).second) folders.push_back(folder);
    }
  }
  return folders;
}

namespace {

CoordinatesCache scan(const settings::SettingsManager& settings,
                      const std::function<void(std::int64_t count)>& progress, std::stop_token stop,
                      std::vector<bool>* found) {
  const std::vector<fs::path> folders = atlas_scan_folders(settings);
  const fs::path report_folder = engine::report_directory(settings);
  fs::create_directories(report_folder);  // throws: the scan cannot go on
  const fs::path cache_file = report_folder / kCoordinatesCacheFile;

  CoordinatesCache cache;
  std::string text;
  if (read_whole_file(cache_file, &text, kMaxCacheBytes).is_ok()) {
    if (std::optional<CoordinatesCache> read = CoordinatesCache::parse_checked(std::move(text))) {
      cache = std::move(*read);
    } else {
      // The positions of photos on drives that are offline now are in it:
      // kept for the user, not dropped.
      fs::path kept;
      const Status aside = keep_aside(cache_file, "bad", &kept);
      log::root().error("The GPS cache {} does not parse; {}", cache_file.string(),
                        aside.is_ok() ? "it was kept as " + kept.string()
                                      : "it could not be kept aside: " + aside.message());
    }
  }

  bool changed = false;
  std::int64_t count = 0;
  auto counted = [&] {
    if (++count % 100 == 0) progress(count);
  };
  std::vector<bool> seen;  // by cache entry: found by this scan
  auto mark_seen = [&](std::size_t at) {
    if (seen.size() <= at) seen.resize(at + 1, false);
    seen[at] = true;
  };
  std::vector<std::string> unread;  // in walk order, read a batch at a time
  auto read_unread = [&] {
    const std::vector<Position> positions = read_positions(unread, stop);
    if (stop.stop_requested()) return;
    for (std::size_t i = 0; i < unread.size(); ++i) {
      counted();
      if (!positions[i]) continue;  // read again next time
      const std::size_t known = cache.find(unread[i]);
      cache.add(std::move(unread[i]), *positions[i]);
      mark_seen(known != CoordinatesCache::npos ? known : cache.size() - 1);
      changed = true;
    }
    unread.clear();
  };
  std::size_t expected = 0;  // where the next path most likely stands
  engine::WalkOptions walk;
  walk.cancel = stop;
  walk.stat_files = false;  // names are all the cache needs
  for (const fs::path& folder : folders) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) continue;
    engine::walk_files(
        folder, is_photo_name,
        [&](const std::string& path, std::string_view, const engine::FileInfo&) {
          if (const std::size_t at = cache.find(path, expected); at != CoordinatesCache::npos) {
            expected = at + 1;
            mark_seen(at);
            counted();
            return;
          }
          unread.push_back(path);
          if (unread.size() == kBatch) read_unread();
        },
        walk);
    // A folder nested in another is walked twice: its photos must be in
    // the cache before the second walk looks for them.
    read_unread();
    if (stop.stop_requested()) return cache;
  }
  if (changed) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(cache_file, error);
    if (fs::is_regular_file(status) &&
        (status.permissions() & fs::perms::owner_write) == fs::perms::none) {
      log::root().warn("The GPS cache {} is read-only: used as it is, not updated.",
                       cache_file.string());
    } else {
      const Status written = write_file_atomically(cache_file, cache.serialize());
      if (!written.is_ok()) log::root().error("Failed to save GPS cache: {}", written.message());
    }
  }
  if (found != nullptr) {
    seen.resize(cache.size(), false);
    *found = std::move(seen);
  }
  return cache;
}

}  // namespace

Status scan_atlas_photos(const settings::SettingsManager& settings,
                         const std::function<void(std::int64_t count)>& progress,
                         CoordinatesCache* cache, std::stop_token stop, std::vector<bool>* found) {
  try {
    *cache = scan(settings, progress, std::move(stop), found);
  } catch (const std::exception& e) {
    return Status::error(e.what());
  }
  return Status::ok();
}

}  // namespace tarnlow::atlas
