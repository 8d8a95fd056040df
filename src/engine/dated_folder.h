// Which day folder a file goes to.
#pragma once

#include <filesystem>

#include <string_view>

namespace tarnlow::engine {

struct Date {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
};

// The day folder for date under base_folder, by the naming convention
// (the naming_convention setting): "YYYY/M.D.YYYY" (also for unknown values),
// "YYYY/MM-DD" or "M.D.YYYY". An existing folder of the search folder whose
// name begins with the day's name, or with the padded "MM.DD.YYYY", is
// reused (the first in listing order, a link to a folder included). Creates
// nothing and never fails.
std::filesystem::path find_target_folder(std::string_view naming_convention,
                                         const std::filesystem::path& base_folder,
                                         const Date& date);

}  // namespace tarnlow::engine
