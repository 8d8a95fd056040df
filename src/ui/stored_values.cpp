#include "ui/stored_values.h"

namespace tarnlow::ui {

bool stored_flag(const settings::SettingsManager& settings, const char* key, bool fallback) {
  const settings::Json value = settings.get(key, fallback);
  return value.is_null() ? fallback : settings::truthy(value);
}

QString stored_text(const settings::SettingsManager& settings, const char* key,
                    const char* fallback) {
  const settings::Json value = settings.get(key, fallback);
  return QString::fromStdString(value.is_string() ? value.get<std::string>() : fallback);
}

std::set<std::string> atlas_off_set(const settings::SettingsManager& settings) {
  std::set<std::string> folders;
  const settings::Json stored = settings.get("atlas_disabled_dests", settings::Json::array());
  for (const auto& folder : stored.is_array() ? stored : settings::Json::array()) {
    if (folder.is_string()) folders.insert(folder.get<std::string>());
  }
  return folders;
}

std::vector<std::string> stored_destinations(const settings::Json& value) {
  std::vector<std::string> folders;
  if (value.is_string()) folders.push_back(value.get<std::string>());
  for (const auto& folder : value.is_array() ? value : settings::Json::array()) {
    if (folder.is_string()) folders.push_back(folder.get<std::string>());
  }
  return folders;
}

}  // namespace tarnlow::ui
