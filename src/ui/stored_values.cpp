/*
 * Reads single settings and puts the fallback in place of a value the window can't use.
 */
#include "ui/stored_values.h"

namespace tarnlow::ui {

bool stored_flag(const settings::SettingsManager& settings, const char* key, bool fallback) {
  const settings::Json value = settings.get(key, fallback);
  // A stored null counts as unset; other kinds go through truthy.
  return value.is_null() ? fallback : settings::truthy(value);
}

QString stored_text(const settings::SettingsManager& settings, const char* key,
                    const char* fallback) {
  const settings::Json value = settings.get(key, fallback);
  return QString::fromStdString(value.is_string() ? value.get<std::string>() : fallback);
}

}  // namespace tarnlow::ui
