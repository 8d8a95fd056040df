// The Atlas's photo scan: every photo under the configured destinations,
// each one's GPS position read once and remembered in the coordinates cache.
// Runs on a thread of its own and touches no widget.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <vector>

#include "settings/settings_manager.h"
#include "ui/coordinates_cache.h"

namespace tarnlow::ui {

inline constexpr const char* kCoordinatesCacheFile = "coordinates_cache.json";

// The folders to walk: every destination of every drive (a relative one
// under destination_root when that is set), minus those whose configured
// text or joined path stands in atlas_disabled_dests; each folder once.
std::vector<std::filesystem::path> atlas_scan_folders(const settings::SettingsManager& settings);

// The scan: creates the report folder, reads the cache from it (an
// unreadable or unparsable one counts as empty), walks the folders (links
// to folders not followed, unreadable folders passed over), reads the
// position of every photo not yet in the cache, calls progress with the
// count at every 100 photos, writes the cache when anything was added
// ("Failed to save GPS cache: {error}" in the log when that fails) and
// returns it. A stop ends it early, writing nothing; the caller tells by
// the token. Any other failure throws.
CoordinatesCache scan_atlas_photos(const settings::SettingsManager& settings,
                                   const std::function<void(std::int64_t count)>& progress,
                                   std::stop_token stop = {});

}  // namespace tarnlow::ui
