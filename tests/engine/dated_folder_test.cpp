#include "engine/internal/dated_folder.h"

#include <gtest/gtest.h>

#include "engine/job_settings.h"
#include "support/fixtures.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace tarnlow::engine {
namespace {

using tarnlow::testing::kMakesLinks;
using tarnlow::testing::TempDir;
using tarnlow::testing::write_file;

// base_ is just a path at first. A test creates it when it needs existing folders, so the first
// test runs with no base folder at all.
class DatedFolder : public ::testing::Test {
 protected:
  TempDir dir_;
  std::filesystem::path base_ = dir_ / "B";
};

constexpr NamingConvention kDefault = NamingConvention::kYearThenDate;
constexpr NamingConvention kDashed = NamingConvention::kYearThenMonthDay;

TEST_F(DatedFolder, NamesTheDayByEachPatternWhenNothingExists) {
  struct Case {
    const char* pattern;
    Date date;
    const char* expected;
  };
  const Case cases[] = {
      {"YYYY/M.D.YYYY", {2024, 3, 5}, "2024/3.5.2024"},
      {"YYYY/MM-DD", {2024, 3, 5}, "2024/03-05"},
      {"M.D.YYYY", {2024, 3, 5}, "3.5.2024"},
      {"YYYY/M.D.YYYY", {2024, 11, 23}, "2024/11.23.2024"},
      {"YYYY/MM-DD", {2024, 11, 23}, "2024/11-23"},
      {"M.D.YYYY", {2025, 1, 1}, "1.1.2025"},
      {"something else", {2025, 1, 1}, "2025/1.1.2025"},
  };
  for (const auto& c : cases) {
    // As a job reads the stored setting.
    const NamingConvention naming = naming_convention_of(settings::Json(c.pattern));
    EXPECT_EQ(find_target_folder(naming, base_, c.date), base_ / c.expected) << c.pattern;
  }
}

TEST_F(DatedFolder, ReusesAFolderOfThatDayByEitherPrefixButNotFilesOrLaterMatches) {
  const Date day{2024, 3, 5};
  std::filesystem::create_directories(base_ / "2024");
  write_file(base_ / "2024" / "3.5.2024.txt", "a file is never reused");
  std::filesystem::create_directories(base_ / "2024" / "Trip 3.5.2024");
  EXPECT_EQ(find_target_folder(kDefault, base_, day), base_ / "2024" / "3.5.2024");

  std::filesystem::create_directories(base_ / "2024" / "3.5.2024 Smith Wedding");
  EXPECT_EQ(find_target_folder(kDefault, base_, day), base_ / "2024" / "3.5.2024 Smith Wedding");

  // Padded dotted form, also for the dashed pattern; and a link to a folder.
  std::filesystem::remove_all(base_ / "2024" / "3.5.2024 Smith Wedding");
  std::filesystem::create_directories(dir_ / "elsewhere");
  if (kMakesLinks) {
    std::filesystem::create_directory_symlink(dir_ / "elsewhere", base_ / "2024" / "03.05.2024");
  } else {
    std::filesystem::create_directories(base_ / "2024" / "03.05.2024");
  }
  EXPECT_EQ(find_target_folder(kDefault, base_, day), base_ / "2024" / "03.05.2024");
  EXPECT_EQ(find_target_folder(kDashed, base_, day), base_ / "2024" / "03.05.2024");
  std::filesystem::remove_all(base_ / "2024" / "03.05.2024");
  std::filesystem::create_directories(base_ / "2024" / "03-05 Trip");
  EXPECT_EQ(find_target_folder(kDashed, base_, day), base_ / "2024" / "03-05 Trip");
}

TEST_F(DatedFolder, AYearThatIsAFileGivesThePlainPath) {
  std::filesystem::create_directories(base_);
  write_file(base_ / "2024", "not a folder");
  // The lookup returns the normal path instead of throwing when the year cannot be listed. The
  // failure then comes when the folder is created, where a copy job counts it against the single
  // file.
  EXPECT_EQ(find_target_folder(kDefault, base_, {2024, 3, 5}), base_ / "2024" / "3.5.2024");
}

}  // namespace
}  // namespace tarnlow::engine
