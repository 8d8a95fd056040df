// The cards and their destinations as the stored settings hold them: a
// hand-edited file may hold any kind of value under these keys, and its
// readers fall back instead of failing.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "settings/settings_manager.h"

namespace tarnlow::settings {

// The folders that the Atlas scan skips (atlas_disabled_dests); texts only.
std::set<std::string> atlas_off_set(const SettingsManager& settings);

// A drive's destinations as stored: a list, or a single text; texts only.
std::vector<std::string> stored_destinations(const Json& value);

}  // namespace tarnlow::settings
