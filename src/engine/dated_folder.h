// Which day folder a file goes to.
#pragma once

#include <filesystem>

#include "settings/settings_manager.h"

namespace tarnlow::engine {

struct Date {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
};

// The day folder for date under base_folder, by the naming_convention setting
// (read at every call): "YYYY/M.D.YYYY" (also for unknown values),
// "YYYY/MM-DD" or "M.D.YYYY". An existing folder of the search folder whose
// name begins with the day's name, or with the padded "MM.DD.YYYY", is
// reused (the first in listing order, a link to a folder included). Creates
// nothing and never fails.
std::filesystem::path find_target_folder(const settings::SettingsManager& settings,
                                         const std::filesystem::path& base_folder,
                                         const Date& date);

}  // namespace tarnlow::engine
