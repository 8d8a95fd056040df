// Which day folder a file goes to.
#pragma once

#include <filesystem>

namespace tarnlow::engine {

struct Date {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
};

// How day folders are named (the naming_convention setting, see
// naming_convention_of()): "YYYY/M.D.YYYY", "YYYY/MM-DD", "M.D.YYYY".
enum class NamingConvention { kYearThenDate, kYearThenMonthDay, kDate };

// The day folder for date under base_folder, by the naming convention. An
// existing folder of the search folder whose name begins with the day's
// name, or with the padded "MM.DD.YYYY", is reused (the first in listing
// order, a link to a folder included). Creates nothing and never fails.
std::filesystem::path find_target_folder(NamingConvention naming_convention,
                                         const std::filesystem::path& base_folder,
                                         const Date& date);

}  // namespace tarnlow::engine
