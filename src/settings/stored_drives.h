// The cards and their destinations as the stored settings hold them: a
// hand-edited file may hold any kind of value under these keys, and its
// readers fall back instead of failing.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "settings/settings_manager.h"

namespace tarnlow::settings {

// A configured card: its volume label and its destination folders.
struct StoredDrive {
  std::string label;
  std::vector<std::string> destinations;
};

// target_drives as stored: an object of labels, or an empty one when the
// value is anything else (a writer changes this and stores it back).
Json stored_drives_object(const SettingsManager& settings);

// The configured cards in stored order; none when target_drives is no object.
std::vector<StoredDrive> stored_drives(const SettingsManager& settings);

// The card with label, if one is configured.
std::optional<StoredDrive> stored_drive(const SettingsManager& settings, const std::string& label);

// The folders that the Atlas scan skips (atlas_disabled_dests); texts only.
std::set<std::string> atlas_off_set(const SettingsManager& settings);

// A drive's destinations as stored: a list, or a single text; texts only.
std::vector<std::string> stored_destinations(const Json& value);

}  // namespace tarnlow::settings
