/*
 * Reads the drive and Atlas settings into plain C++ values, dropping a value or list entry of the
 * wrong kind instead of throwing; the functions that take the store work on a fresh copy of it and
 * keep nothing between calls.
 */
#include "settings/stored_drives.h"

namespace tarnlow::settings {

Json stored_drives_object(const SettingsManager& settings) {
  Json drives = settings.get("target_drives", Json::object());
  return drives.is_object() ? drives : Json::object();
}

std::vector<StoredDrive> stored_drives(const SettingsManager& settings) {
  const Json stored = stored_drives_object(settings);  // items() refers into it
  std::vector<StoredDrive> drives;
  for (const auto& [label, value] : stored.items())
    drives.push_back({label, stored_destinations(value)});
  return drives;
}

std::optional<StoredDrive> stored_drive(const SettingsManager& settings, const std::string& label) {
  const Json drives = stored_drives_object(settings);
  const auto found = drives.find(label);
  // A label whose value holds no usable folder still gives a drive, with an empty list; only an
  // absent label gives none.
  if (found == drives.end()) return std::nullopt;
  return StoredDrive{label, stored_destinations(*found)};
}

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
  // A text was taken above and makes this loop run over an empty array. So "A" gives one folder,
  // and ["A", 3, "B"] gives A and B.
  for (const auto& folder : value.is_array() ? value : Json::array()) {
    if (folder.is_string()) folders.push_back(folder.get<std::string>());
  }
  return folders;
}

}  // namespace tarnlow::settings
