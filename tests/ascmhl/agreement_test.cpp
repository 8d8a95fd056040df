// A folder's check against histories the reference tool made, case by case,
// with the reference tool's own check beside it: the two agree on whether
// everything matches, and Tarnlow says which file and why.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ascmhl/check.h"
#include "ascmhl_checks.h"
#include "support/ascmhl_reference.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace tarnlow::ascmhl {
namespace {

using tarnlow::testing::run_program;
using tarnlow::testing::TempDir;
using tarnlow::testing::write_file;
using ::testing::Contains;
using ::testing::HasSubstr;

std::string verdict(const std::string& path, FileVerdict verdict) {
  return path + " " + std::to_string(static_cast<int>(verdict));
}

class Agreement : public ::testing::Test {
 protected:
  void SetUp() override { TARNLOW_REQUIRE_AVAILABLE(tarnlow::testing::ascmhl_reference_missing()); }

  void put(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    write_file(file, bytes);
  }

  // The reference tool's command line, which must succeed.
  void reference(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(),
                     (tarnlow::testing::ascmhl_reference() / "run-ascmhl").string());
    int status = -1;
    const std::string said = run_program(arguments, &status, true);
    ASSERT_EQ(status, 0) << said;
  }

  // The reference tool's own check of a folder: its exit status.
  int reference_verify(const std::filesystem::path& root, std::string* said) {
    int status = -1;
    *said = run_program(tarnlow::testing::ascmhl_verify_command(root), &status, true);
    return status;
  }

  // Both checks of root, which must agree with each other and with
  // all_match.
  HistoryCheck both(const std::filesystem::path& root, bool all_match) {
    HistoryCheck check = checked(root);
    std::string said;
    const int status = reference_verify(root, &said);
    EXPECT_EQ(check.all_match(), all_match)
        << ::testing::PrintToString(verdicts(check)) << ::testing::PrintToString(check.problems);
    EXPECT_EQ(status == 0, all_match) << "the reference tool said (" << status << "): " << said;
    return check;
  }

  TempDir dir_;
  std::filesystem::path root_ = dir_ / "Card";
};

// A folder with its own history inside the checked one: its files are
// checked against that history, and the parent's reference to it is
// checked too, so that a removed child history is found.
TEST_F(Agreement, AChildHistorySpeaksForItsFilesAndTheParentNoticesItGone) {
  put(root_ / "A001/Clips/C001.MOV", std::string(50000, 'c'));
  put(root_ / "A001/Sidecar.txt", "notes");
  put(root_ / "Report.pdf", "the day's report");
  reference({"create", "-h", "xxh64", (root_ / "A001").string()});
  reference({"create", "-h", "xxh64", root_.string()});
  HistoryCheck check = both(root_, true);
  EXPECT_THAT(verdicts(check),
              ::testing::ElementsAre(verdict("A001/Clips/C001.MOV", FileVerdict::kMatched),
                                     verdict("A001/Sidecar.txt", FileVerdict::kMatched),
                                     verdict("Report.pdf", FileVerdict::kMatched)));

  rot(root_ / "A001/Clips/C001.MOV", 40000);
  check = both(root_, false);
  EXPECT_THAT(verdicts(check), Contains(verdict("A001/Clips/C001.MOV", FileVerdict::kChanged)));
  rot(root_ / "A001/Clips/C001.MOV", 40000);  // back as it was

  std::filesystem::remove_all(root_ / "A001/ascmhl");
  check = both(root_, false);
  EXPECT_THAT(check.problems, Contains(HasSubstr("is missing: the child history was removed")));
  EXPECT_THAT(verdicts(check), Contains(verdict("A001/Sidecar.txt", FileVerdict::kUnrecorded)));
}

// The history's ignore patterns (git's wildmatch rules) leave files out of
// the check: they are not unrecorded.
TEST_F(Agreement, TheHistorysIgnorePatternsApply) {
  put(root_ / "Clips/C001.MOV", "a clip");
  reference({"create", "-h", "xxh128", "-i", "*.tmp", "-i", "Cache/", root_.string()});
  put(root_ / "Clips/render.tmp", "scratch");
  put(root_ / "Cache/peaks/C001.pk", "waveform");
  put(root_ / ".DS_Store", "finder");
  HistoryCheck check = both(root_, true);
  EXPECT_THAT(verdicts(check),
              ::testing::ElementsAre(verdict("Clips/C001.MOV", FileVerdict::kMatched)));

  put(root_ / "Clips/C002.MOV", "a clip nobody recorded");
  check = both(root_, false);
  EXPECT_THAT(verdicts(check), Contains(verdict("Clips/C002.MOV", FileVerdict::kUnrecorded)));
}

// A rename the reference tool recorded (previousPath): the file is checked
// under its new name against its original record, and its old name is not
// missing.
TEST_F(Agreement, ARenamedFileIsCheckedUnderItsNewName) {
  put(root_ / "Clips/C001.MOV", std::string(30000, 'r'));
  put(root_ / "Sidecar.txt", "notes");
  reference({"create", "-h", "xxh64", root_.string()});
  std::filesystem::rename(root_ / "Clips/C001.MOV", root_ / "Clips/Scene 1.MOV");
  reference({"create", "-h", "xxh64", "-dr", root_.string()});
  HistoryCheck check = both(root_, true);
  EXPECT_THAT(verdicts(check),
              ::testing::ElementsAre(verdict("Clips/Scene 1.MOV", FileVerdict::kMatched),
                                     verdict("Sidecar.txt", FileVerdict::kMatched)));
  rot(root_ / "Clips/Scene 1.MOV", 100);
  check = both(root_, false);
  EXPECT_THAT(verdicts(check), Contains(verdict("Clips/Scene 1.MOV", FileVerdict::kChanged)));
}

// Every hash format the reference tool writes is checked: none is left
// unchecked, and a flipped bit is found in each.
TEST_F(Agreement, EveryHashFormatOfTheStandardIsChecked) {
  for (const std::string format : {"md5", "sha1", "xxh64", "xxh3", "xxh128", "c4"}) {
    SCOPED_TRACE(format);
    const std::filesystem::path root = dir_ / format;
    put(root / "Clips/C001.MOV", std::string(70000, 'f'));
    reference({"create", "-h", format, root.string()});
    HistoryCheck check = both(root, true);
    EXPECT_THAT(verdicts(check),
                ::testing::ElementsAre(verdict("Clips/C001.MOV", FileVerdict::kMatched)));
    rot(root / "Clips/C001.MOV", 69999);
    check = both(root, false);
    ASSERT_EQ(check.files.size(), 1u);
    EXPECT_EQ(check.files[0].verdict, FileVerdict::kChanged);
    EXPECT_THAT(check.files[0].detail, HasSubstr(format + " "));
  }
}

// Generations without the chain that vouches for them: a damaged history,
// not one with nothing to check.
TEST_F(Agreement, AHistoryWithoutItsChainIsDamaged) {
  put(root_ / "Clips/C001.MOV", "a clip");
  reference({"create", "-h", "xxh128", root_.string()});
  std::filesystem::remove(root_ / "ascmhl/ascmhl_chain.xml");
  ASSERT_TRUE(has_history(root_));
  const HistoryCheck check = both(root_, false);
  EXPECT_THAT(check.problems,
              ::testing::ElementsAre(HasSubstr("1 generation(s) but no chain (ascmhl_chain.xml)")));
  EXPECT_THAT(verdicts(check),
              ::testing::ElementsAre(verdict("Clips/C001.MOV", FileVerdict::kUnrecorded)));
}

// A pattern that names a recorded file (tied to the root, or with "**")
// keeps nothing from the check: a recorded file is read whatever the
// patterns say, and a changed one found.
TEST_F(Agreement, ARecordedFileIsCheckedWhateverThePatternsSay) {
  put(root_ / "Clips/C001.MOV", std::string(20000, '1'));
  put(root_ / "Clips/C002.MOV", std::string(20000, '2'));
  put(root_ / "Clips/Day/C003.MOV", std::string(20000, '3'));
  reference({"create", "-h", "xxh128", "-i", "Clips/C001.MOV", "-i", "/Clips/C002.MOV", "-i",
             "Clips/**/C003.MOV", root_.string()});
  HistoryCheck check = both(root_, true);
  EXPECT_EQ(check.files.size(), 3u);
  for (const char* clip : {"Clips/C001.MOV", "Clips/C002.MOV", "Clips/Day/C003.MOV"}) {
    SCOPED_TRACE(clip);
    rot(root_ / clip, 10000);
    check = both(root_, false);
    EXPECT_THAT(verdicts(check), Contains(verdict(clip, FileVerdict::kChanged)));
    rot(root_ / clip, 10000);
  }
}

// The checked history's patterns reach into the histories inside it, as
// the reference tool applies them to the whole folder.
TEST_F(Agreement, ThePatternsOfTheCheckedHistoryReachIntoItsChildren) {
  put(root_ / "A001/Clips/C001.MOV", "a clip");
  put(root_ / "Report.pdf", "the day's report");
  // The folder's history first, with the pattern; the card's own after it,
  // with none.
  reference({"create", "-h", "xxh64", "-i", "*.tmp", root_.string()});
  reference({"create", "-h", "xxh64", (root_ / "A001").string()});
  put(root_ / "A001/Clips/render.tmp", "scratch");
  const HistoryCheck check = both(root_, true);
  EXPECT_THAT(verdicts(check), ::testing::Not(Contains(HasSubstr("render.tmp"))));
}

// A generation changed since the chain took its C4 ID, or gone: a fault of
// the history, named, and its records not taken.
TEST_F(Agreement, AChangedOrMissingGenerationIsAFaultOfTheHistory) {
  put(root_ / "Clips/C001.MOV", "a clip");
  reference({"create", "-h", "xxh128", root_.string()});
  put(root_ / "Clips/C002.MOV", "the next day's clip");
  reference({"create", "-h", "xxh128", root_.string()});
  std::vector<std::filesystem::path> generations;
  for (const auto& entry : std::filesystem::directory_iterator(root_ / "ascmhl")) {
    if (entry.path().extension() == ".mhl") generations.push_back(entry.path());
  }
  std::sort(generations.begin(), generations.end());
  ASSERT_EQ(generations.size(), 2u);
  const std::string first = tarnlow::testing::read_file(generations[0]);
  std::string edited = first;
  edited.replace(edited.find("<hostname>"), 10, "<hostname>x");
  write_file(generations[0], edited);
  HistoryCheck check = both(root_, false);
  EXPECT_THAT(check.problems,
              ::testing::ElementsAre(HasSubstr("has changed since it was written")));
  write_file(generations[0], first);
  std::filesystem::remove(generations[1]);
  check = both(root_, false);
  EXPECT_THAT(check.problems, ::testing::ElementsAre(HasSubstr(
                                  "is missing: the chain lists it, the folder does not hold it")));
  EXPECT_THAT(verdicts(check), Contains(verdict("Clips/C002.MOV", FileVerdict::kUnrecorded)));
}

// The reference tool's own example folders (a copy, a copy of a copy,
// added hash formats, a sidecar recorded as failed, nested histories): read
// as it reads them.
TEST_F(Agreement, TheReferenceToolsScenariosReadAlike) {
  const std::filesystem::path scenarios =
      tarnlow::testing::ascmhl_reference() / "examples" / "scenarios" / "Output";
  ASSERT_TRUE(std::filesystem::is_directory(scenarios));
  std::filesystem::copy(scenarios, dir_ / "scenarios", std::filesystem::copy_options::recursive);
  std::vector<std::filesystem::path> roots;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ / "scenarios")) {
    if (entry.is_directory() && entry.path().filename() == "ascmhl") {
      roots.push_back(entry.path().parent_path());
    }
  }
  ASSERT_GE(roots.size(), 10u);
  int failing = 0;
  for (const auto& root : roots) {
    SCOPED_TRACE(root.lexically_relative(dir_.path()).generic_string());
    std::string said;
    const bool matches = reference_verify(root, &said) == 0;
    const HistoryCheck check = checked(root);
    EXPECT_EQ(check.all_match(), matches) << ::testing::PrintToString(verdicts(check))
                                          << ::testing::PrintToString(check.problems) << said;
    if (!matches) ++failing;
  }
  // The failed sidecar of the fourth scenario, at least.
  EXPECT_GE(failing, 1);
}

}  // namespace
}  // namespace tarnlow::ascmhl
