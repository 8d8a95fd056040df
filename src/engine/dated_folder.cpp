/*
 * Turns a date and a naming convention into a day folder's path, preferring a folder already on
 * disk whose name begins with that day, such as "3.7.2024 Wedding".
 */
#include "engine/internal/dated_folder.h"

#include <fmt/format.h>

#include <string>
#include <system_error>

namespace tarnlow::engine {

std::filesystem::path find_target_folder(NamingConvention naming_convention,
                                         const std::filesystem::path& base_folder,
                                         const Date& date) {
  // For 7 March 2024 the default is "2024/3.7.2024"; the branches below make it "2024/03-07" or
  // plain "3.7.2024".
  std::string date_prefix = fmt::format("{}.{}.{}", date.month, date.day, date.year);
  std::filesystem::path search_folder = base_folder / fmt::format("{:04}", date.year);
  if (naming_convention == NamingConvention::kYearThenMonthDay) {
    date_prefix = fmt::format("{:02}-{:02}", date.month, date.day);
  } else if (naming_convention == NamingConvention::kDate) {
    search_folder = base_folder;
  }

  std::error_code ec;
  if (!std::filesystem::exists(search_folder, ec)) return search_folder / date_prefix;

  const std::string padded = fmt::format("{:02}.{:02}.{:04}", date.month, date.day, date.year);
  for (std::filesystem::directory_iterator it(search_folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(date_prefix) && !name.starts_with(padded)) continue;
    // Its own error code: the loop ends once ec is set, so an entry whose type can't be read must
    // not stop the listing.
    std::error_code type_ec;
    if (std::filesystem::is_directory(it->path(), type_ec)) return it->path();
  }
  return search_folder / date_prefix;
}

}  // namespace tarnlow::engine
