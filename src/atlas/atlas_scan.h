// The Atlas's photo scan: every photo under the configured destinations,
// each one's GPS position read once and remembered in the coordinates cache.
// Runs on a thread of its own and touches no widget.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <vector>

#include "atlas/coordinates_cache.h"
#include "settings/settings_manager.h"

#include "base/status.h"

namespace tarnlow::atlas {

inline constexpr const char* kCoordinatesCacheFile = "coordinates_cache.json";

// The folders to walk: every destination of every drive (a relative one
// under destination_root when that is set), minus those whose configured
// text or joined path (compared as a path) stands in atlas_disabled_dests;
// each folder once.
std::vector<std::filesystem::path> atlas_scan_folders(const settings::SettingsManager& settings);

// The scan: creates the report folder, reads the cache from it (an
// unreadable one counts as empty; one that does not parse is kept aside as
// "coordinates_cache.json.bad-{time}" with an ERROR line), walks the
// folders (links to folders not followed, unreadable folders passed over),
// reads the position of every photo not yet in the cache, calls progress
// with the count at every 100 photos, writes the cache when anything was
// added ("Failed to save GPS cache: {error}" in the log when that fails;
// a cache the user made read-only is used, not rewritten, with one
// WARNING) and returns it. A photo that could not be read through now (an
// I/O error, a file being written) is not remembered, so the next scan
// reads it again. *found, if given, gets one flag per cache entry: whether
// this scan found the photo (a deleted photo's entry stays in the cache,
// but is not shown). A stop ends it early, writing nothing; the caller
// tells by the token. Any other failure (a report folder that cannot be
// made) fails the scan, saying why.
Status scan_atlas_photos(const settings::SettingsManager& settings,
                         const std::function<void(std::int64_t count)>& progress,
                         CoordinatesCache* cache, std::stop_token stop = {},
                         std::vector<bool>* found = nullptr);

}  // namespace tarnlow::atlas
