/*
 * Walks the configured destination folders for photos and brings a cache of their GPS positions up
 * to date. The settings give the folder list, the stored cache is parsed once, and each path met
 * on the walk is looked up in it, so that a photo is opened only when its path is new. The cache
 * lives in the call and is written once, after the last folder, so positions read in a stopped run
 * are read again next time.
 */
#include "ui/atlas_scan.h"

#include <cctype>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "engine/file_walk.h"
#include "engine/gps.h"
#include "engine/media_types.h"
#include "engine/transfer_report.h"
#include "settings/file_io.h"
#include "settings/log.h"
#include "ui/stored_values.h"

namespace tarnlow::ui {
namespace {

namespace fs = std::filesystem;

// The cache of a large library is tens of megabytes; a cache refused as too
// large would be read as empty and every photo opened again.
constexpr std::size_t kMaxCacheBytes = std::size_t{1} << 30;

bool is_photo_name(std::string_view name) {
  std::string extension(engine::file_extension(name));
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes of a UTF-8 name can be where char is signed.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return engine::is_photo_extension(extension);
}

}  // namespace

std::vector<fs::path> atlas_scan_folders(const settings::SettingsManager& settings) {
  const settings::Json drives = settings.get("target_drives", settings::Json::object());
  const settings::Json root_value = settings.get("destination_root", "");
  const std::string root = root_value.is_string() ? root_value.get<std::string>() : "";
  const std::set<std::string> disabled = atlas_off_set(settings);
  std::vector<fs::path> folders;
  std::set<std::string> seen;
  if (!drives.is_object()) return folders;
  for (const auto& [label, destinations] : drives.items()) {
    for (const std::string& destination : stored_destinations(destinations)) {
      fs::path folder(destination);
      // With the root "/photos", "cards/a" becomes "/photos/cards/a", while an absolute
      // destination stays as it is.
      if (folder.is_relative() && !root.empty()) folder = fs::path(root) / folder;
      if (disabled.count(destination) != 0 || disabled.count(folder.string()) != 0) continue;
      // The normal form serves the comparison only: "/p/a" and "/p/./a" count as one folder, and
      // the first is walked as written. The disk is not consulted, so two links to one folder
      // remain two.
      if (seen.insert(folder.lexically_normal().string()).second) folders.push_back(folder);
    }
  }
  return folders;
}

CoordinatesCache scan_atlas_photos(const settings::SettingsManager& settings,
                                   const std::function<void(std::int64_t count)>& progress,
                                   std::stop_token stop) {
  const std::vector<fs::path> folders = atlas_scan_folders(settings);
  const fs::path report_folder = engine::report_directory(settings);
  fs::create_directories(report_folder);  // throws: the scan cannot go on
  const fs::path cache_file = report_folder / kCoordinatesCacheFile;

  CoordinatesCache cache;
  std::string text;
  if (read_whole_file(cache_file, &text, kMaxCacheBytes).is_ok()) {
    cache = CoordinatesCache::parse(std::move(text));
  }

  bool changed = false;
  std::int64_t count = 0;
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
            // A walk that meets the files in cached order finds each at the hint: after a hit at 7
            // the next lookup tries 8. A new photo leaves the hint alone, since the next known one
            // is still expected there.
            expected = at + 1;
          } else {
            std::optional<LatLon> position;
            if (const auto read = engine::extract_gps_coordinates(path)) {
              position = LatLon{read->latitude, read->longitude};
            }
            // A photo without a position is added too, with an empty one, so that later scans do
            // not open it again.
            cache.add(path, position);
            changed = true;
          }
          // Known and new photos both count, so 250 photos report 100 and 200.
          if (++count % 100 == 0) progress(count);
        },
        walk);
    if (stop.stop_requested()) return cache;
  }
  if (changed) {
    // A failed write costs only the saved work: the caller still gets the full cache.
    const IoStatus written = write_file_atomically(cache_file, cache.serialize());
    if (!written.is_ok()) log::root().error("Failed to save GPS cache: {}", written.message());
  }
  return cache;
}

}  // namespace tarnlow::ui
