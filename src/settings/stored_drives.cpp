#include "settings/stored_drives.h"

namespace tarnlow::settings {

std::set<std::string> atlas_off_set(const SettingsManager& settings) {
  std::set<std::string> folders;
  const Json stored = settings.get("atlas_disabled_dests", Json::array());
  for (const auto& folder : stored.is_array() ? stored : Json::array()) {
    if (folder.is_string()) folders.insert(folder.get<std::string>());
  }
  return folders;
}

std::vector<std::string> stored_destinations(const Json& value) {
  std::vector<std::string> folders;
  if (value.is_string()) folders.push_back(value.get<std::string>());
  for (const auto& folder : value.is_array() ? value : Json::array()) {
    if (folder.is_string()) folders.push_back(folder.get<std::string>());
  }
  return folders;
}

}  // namespace tarnlow::settings
