/*
 * Runs whole copy jobs between folders of a temporary directory and checks three things against
 * each other: the files that land in the destination, the lines the job logs, and the result it
 * returns. The tests put files on a pretend card with chosen modification times, change settings
 * before the job starts, then run it; the times matter because they pick the day folder and the
 * order of copying, newest first. Hooks called after a copy and progress callbacks let a test step
 * in during a job, to spoil a copy, remove a source, change a setting or ask for a stop. A few
 * tests need no job and call the destination's index walk or the readers of single settings
 * directly.
 */
#include "engine/copy_job.h"
#include "engine/internal/copy_hooks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/internal/destination_index.h"
#include "engine/job_settings.h"
#include "support/expect_ok.h"
#include "support/fixtures.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/scoped_time_zone.h"
#include "support/scratch_mount.h"
#include "support/temp_dir.h"

namespace tarnlow::engine {
namespace {

using settings::default_settings;
using settings::SettingsManager;
using tarnlow::testing::files_under;
using tarnlow::testing::LogCapture;
using tarnlow::testing::mtime_ns_of;
using tarnlow::testing::read_file;
using tarnlow::testing::ScratchMount;
using tarnlow::testing::set_mtime_ns;
using tarnlow::testing::TempDir;
using tarnlow::testing::write_file;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

using tarnlow::testing::kMarch5;
using tarnlow::testing::kSecond;

// Keeps the order of the messages, so an ElementsAre on the result checks the sequence of one kind
// of line and ignores whatever the job logged in between.
std::vector<std::string> with_prefix(const std::vector<std::string>& messages,
                                     std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& m : messages) {
    if (m.starts_with(prefix)) out.push_back(m);
  }
  return out;
}

// Gives each test its own card, destination, settings and report folder under one temporary
// directory, so nothing carries over between tests. Reports stay at their default, which is on,
// and a test that wants none must turn them off itself.
class CopyJob : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reports go beside the card and the destination, not into them, so that listings of the
    // destination hold only copies and the reports can be counted on their own.
    tarnlow::testing::expect_ok(settings_.set("report_directory", (dir_ / "reports").string()));
    // The card folder has to exist even when a test puts nothing on it: a job whose source path is
    // missing ends as "Failed". The destination is left out on purpose, as creating it is part of
    // the job.
    std::filesystem::create_directories(card_);
  }

  // Places one file on the card, with any folders it needs. The time is given in nanoseconds and
  // settles both the day folder and the file's turn in the job.
  void card_file(const std::string& relative, std::string_view bytes, std::int64_t mtime_ns) {
    const auto path = card_ / relative;
    std::filesystem::create_directories(path.parent_path());
    write_file(path, bytes);
    // Must come after the write, which would otherwise set the modification time to now and send
    // the copy to today's folder.
    set_mtime_ns(path, mtime_ns);
  }

  // Runs one job with a single destination under the label EOS_DIGITAL, the name the log lines and
  // progress reports are expected to carry. Calling it twice in a test stands for the same card
  // being inserted again.
  CopyResult run(const CopyOptions& options = {}) {
    return copy_files(settings_, card_.string(), "EOS_DIGITAL", dest_.string(), options);
  }

  // Fixed local time zone, so that dated folders are known names.
  tarnlow::testing::ScopedTimeZone utc_{"UTC0"};
  // Has to be declared before the settings, the card and the destination, whose initialisers build
  // their paths from it. Members are destroyed in reverse order, so the directory also outlives
  // them.
  TempDir dir_;
  SettingsManager settings_{
      dir_ / "settings.json",
      default_settings({.macos = false, .home = "/home/test", .base_dir = dir_.path()})};
  std::filesystem::path card_ = dir_ / "card";
  std::filesystem::path dest_ = dir_ / "dest";
};

// Seven files are on the card and four are expected: .txt is not tracked, README has no extension,
// and std::filesystem counts a name like ".jpg" as all stem and no extension. One day is 86400
// seconds, so the offsets of plus and minus one day from March 5 give the folders 3.6.2024 and
// 3.4.2024.
TEST_F(CopyJob, IngestsNewestFirstIntoDatedFoldersAndSkipsEverythingOnTheSecondRun) {
  card_file("DCIM/100CANON/IMG_0001.JPG", "jpeg one", kMarch5);
  // The 123'456'789 nanoseconds check that the copy keeps the fraction of a second of the source's
  // time, not just the whole seconds.
  card_file("DCIM/100CANON/IMG_0002.CR3", "raw two", kMarch5 + 60 * kSecond + 123'456'789);
  card_file("DCIM/101CANON/MVI_0003.MOV", "movie three", kMarch5 + 86400 * kSecond);
  card_file("DCIM/101CANON/img_0004.jpeg", "jpeg four", kMarch5 - 86400 * kSecond);
  card_file("MISC/notes.txt", "not tracked", kMarch5);
  card_file("MISC/README", "no extension", kMarch5);
  card_file("MISC/.jpg", "hidden, no extension", kMarch5);

  LogCapture log;
  const CopyResult first = run();
  EXPECT_EQ(first.files_copied, 4);
  EXPECT_EQ(verification_text(first), "4/4 Files Verified (SHA256)");
  EXPECT_THAT(files_under(dest_),
              ElementsAre("2024/3.4.2024/img_0004.jpeg", "2024/3.5.2024/IMG_0001.JPG",
                          "2024/3.5.2024/IMG_0002.CR3", "2024/3.6.2024/MVI_0003.MOV"));
  EXPECT_EQ(read_file(dest_ / "2024/3.5.2024/IMG_0002.CR3"), "raw two");
  EXPECT_EQ(mtime_ns_of(dest_ / "2024/3.5.2024/IMG_0002.CR3"),
            tarnlow::testing::as_stored(kMarch5 + 60 * kSecond + 123'456'789));
  const auto info = log.messages("INFO");
  // The order follows the times, not the names or folders: one day later, one minute later, March
  // 5 itself, one day earlier.
  EXPECT_THAT(
      with_prefix(info, "Copying: "),
      ElementsAre("Copying: MVI_0003.MOV -> 3.6.2024", "Copying: IMG_0002.CR3 -> 3.5.2024",
                  "Copying: IMG_0001.JPG -> 3.5.2024", "Copying: img_0004.jpeg -> 3.4.2024"));
  // The line naming the card and its destination has to be the first INFO line of the job, ahead
  // of the one about creating the destination.
  EXPECT_EQ(info.front(),
            "Target Drive Found: EOS_DIGITAL (" + card_.string() + ") -> " + dest_.string());
  EXPECT_THAT(info, Contains("Created destination directory: " + dest_.string()));
  EXPECT_THAT(info, Contains("Scanning " + card_.string() + " for new media..."));
  EXPECT_THAT(info, Contains("Found 4 media files. Processing newest first..."));
  EXPECT_THAT(info, Contains("Verifying checksum for IMG_0001.JPG..."));
  EXPECT_THAT(info, Contains("Checksum verified for IMG_0001.JPG. Match successful."));
  EXPECT_THAT(info, Contains("Copied: IMG_0001.JPG"));
  EXPECT_THAT(info, Contains("Finished processing EOS_DIGITAL. Copied: 4, Skipped: 0, Failed: 0"));
  EXPECT_THAT(with_prefix(info, "Transfer report saved to: "), ::testing::SizeIs(1));
  EXPECT_THAT(log.messages("ERROR"), IsEmpty());

  // The second run meets an unchanged card and a filled destination. Its lines are captured apart,
  // so that the skips are not mixed with the copies of the first run.
  LogCapture again;
  const CopyResult second = run();
  EXPECT_EQ(second.files_copied, 0);
  // Nothing to copy is no failure: the text counts 0 of 0 instead of saying "FAILED" or "Failed".
  EXPECT_EQ(verification_text(second), "0/0 Files Verified (SHA256)");
  EXPECT_THAT(with_prefix(again.messages("INFO"), "Skipping "),
              ElementsAre("Skipping MVI_0003.MOV (Duplicate found at MVI_0003.MOV)",
                          "Skipping IMG_0002.CR3 (Duplicate found at IMG_0002.CR3)",
                          "Skipping IMG_0001.JPG (Duplicate found at IMG_0001.JPG)",
                          "Skipping img_0004.jpeg (Duplicate found at img_0004.jpeg)"));
  EXPECT_THAT(again.messages("INFO"), Contains("Index complete. Found 4 existing files."));
  EXPECT_EQ(files_under(dest_).size(), 4u);
  // A job that copied nothing still writes its report, hence two after two runs.
  EXPECT_EQ(files_under(dir_ / "reports").size(), 2u);
}

// With the time changed, the file can't be matched by its time any more and is matched by its
// bytes. The log tells the two ways apart: "Content Match found" here, "Duplicate found" when the
// time is unchanged. An hour after noon is still March 5, so the day folder stays the same.
TEST_F(CopyJob, ACardWhoseClockMovedIsRecognisedByContent) {
  card_file("DCIM/IMG_0001.JPG", std::string(200000, 'a'), kMarch5);
  ASSERT_EQ(run().files_copied, 1);
  set_mtime_ns(card_ / "DCIM/IMG_0001.JPG", kMarch5 + 3600 * kSecond);  // time zone changed
  LogCapture log;
  EXPECT_EQ(run().files_copied, 0);
  EXPECT_THAT(log.messages("INFO"),
              Contains("Skipping IMG_0001.JPG (Content Match found at IMG_0001.JPG)"));
}

// The destination is empty when this job starts, so the second file can only be recognised by way
// of the copy the same job has just made. The file in folder 101 is one second newer and goes
// first; the one in 100 is then the duplicate.
TEST_F(CopyJob, TwoEqualFilesOnOneCardAreCopiedOnce) {
  card_file("DCIM/100/IMG_0001.JPG", "same", kMarch5);
  card_file("DCIM/101/IMG_0001.JPG", "same", kMarch5 + kSecond);
  LogCapture log;
  EXPECT_EQ(run().files_copied, 1);
  EXPECT_THAT(files_under(dest_), ElementsAre("2024/3.5.2024/IMG_0001.JPG"));
}

// Both the plain name and the first name that "rename" would try are taken by files with other
// content, so each policy has to settle a real conflict and not a duplicate. In every case the
// file that already has the longer name must stay as it was.
TEST_F(CopyJob, CollisionsAreSettledByEachPolicy) {
  struct Case {
    const char* policy;
    std::vector<std::string> files;
    const char* message;
    std::int64_t files_copied;
    const char* verification;
    const char* existing_after;
  };
  // For "rename", IMG_0001.JPG is taken, so the source's time in whole seconds is added;
  // IMG_0001_1709640000.JPG is taken too, so "_1" follows. "skip" copies nothing, which gives 0/0
  // and no error. "overwrite" replaces only the plain name. The null message means that no
  // particular line is asked for.
  const Case cases[] = {
      {"rename",
       {"2024/3.5.2024/IMG_0001.JPG", "2024/3.5.2024/IMG_0001_1709640000.JPG",
        "2024/3.5.2024/IMG_0001_1709640000_1.JPG"},
       nullptr,
       1,
       "1/1 Files Verified (SHA256)",
       "older, different"},
      {"skip",
       {"2024/3.5.2024/IMG_0001.JPG", "2024/3.5.2024/IMG_0001_1709640000.JPG"},
       "Conflict policy 'skip' active: Skipping IMG_0001.JPG",
       0,
       "0/0 Files Verified (SHA256)",
       "older, different"},
      {"overwrite",
       {"2024/3.5.2024/IMG_0001.JPG", "2024/3.5.2024/IMG_0001_1709640000.JPG"},
       "Conflict policy 'overwrite' active: Overwriting IMG_0001.JPG",
       1,
       "1/1 Files Verified (SHA256)",
       "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy);
    // A directory for each case, since the files one policy leaves behind would change the
    // conflict that the next one meets.
    TempDir d;
    SettingsManager settings(
        d / "settings.json",
        default_settings({.macos = false, .home = "/home/test", .base_dir = d.path()}));
    tarnlow::testing::expect_ok(settings.set("report_directory", (d / "reports").string()));
    tarnlow::testing::expect_ok(settings.set("conflict_policy", c.policy));
    std::filesystem::create_directories(d / "dest/2024/3.5.2024");
    write_file(d / "dest/2024/3.5.2024/IMG_0001.JPG", "older, different");
    write_file(d / "dest/2024/3.5.2024/IMG_0001_1709640000.JPG", "also taken");
    std::filesystem::create_directories(d / "card");
    write_file(d / "card/IMG_0001.JPG", "new");
    // One nanosecond short of the next second: the name must still end in 1709640000, so the
    // seconds are cut off and not rounded up to 1709640001.
    set_mtime_ns(d / "card/IMG_0001.JPG", kMarch5 + 999'999'999);
    LogCapture log;
    const CopyResult result =
        copy_files(settings, (d / "card").string(), "C", (d / "dest").string());
    EXPECT_EQ(result.files_copied, c.files_copied);
    EXPECT_EQ(verification_text(result), c.verification);
    EXPECT_EQ(files_under(d / "dest"), c.files);
    // Holds the new bytes under "overwrite" alone; under the other two policies the earlier file
    // must be untouched.
    EXPECT_EQ(read_file(d / "dest/2024/3.5.2024/IMG_0001.JPG"), c.existing_after);
    EXPECT_EQ(read_file(d / "dest/2024/3.5.2024/IMG_0001_1709640000.JPG"), "also taken");
    if (c.message != nullptr) {
      EXPECT_THAT(log.messages("INFO"), Contains(c.message));
    }
    if (std::string(c.policy) == "rename") {
      EXPECT_EQ(read_file(d / "dest/2024/3.5.2024/IMG_0001_1709640000_1.JPG"), "new");
    }
  }
}

// Covers the three places a file can go when sorting is on: raw files count as photos, .mov as
// video, and an extension of neither category stays in the day folder itself.
TEST_F(CopyJob, SortsIntoPhotosAndVideosAndReadsSettingsWhenSaid) {
  tarnlow::testing::expect_ok(settings_.set("sort_media_types", true));
  tarnlow::testing::expect_ok(settings_.set("naming_convention", "YYYY/MM-DD"));
  // The stored list replaces the default one and does not add to it, which is why D.MP4 is left on
  // the card while .xyz is copied.
  tarnlow::testing::expect_ok(settings_.set("media_extensions", {".cr3", ".mov", ".jpg", ".xyz"}));
  card_file("A.CR3", "raw", kMarch5 + 3 * kSecond);
  card_file("B.MOV", "mov", kMarch5 + 2 * kSecond);
  card_file("C.XYZ", "other", kMarch5 + kSecond);
  card_file("D.MP4", "mp4 is not tracked now", kMarch5);
  EXPECT_EQ(run().files_copied, 3);
  EXPECT_THAT(files_under(dest_), ElementsAre("2024/03-05/C.XYZ", "2024/03-05/Photos/A.CR3",
                                              "2024/03-05/Videos/B.MOV"));
}

// Today's cameras' files, tracked by the defaults alone: each lands in the
// sub-folder of its category.
TEST_F(CopyJob, TodaysCameraFormatsAreTrackedByDefaultAndSortedByTheirCategory) {
  tarnlow::testing::expect_ok(settings_.set("sort_media_types", true));
  tarnlow::testing::expect_ok(settings_.set("naming_convention", "YYYY/MM-DD"));
  const std::vector<std::pair<std::string, std::string>> files = {
      {"IMG_0001.HIF", "Photos"},   {"IMG_0002.HEIF", "Photos"}, {"IMG_0003.INSP", "Photos"},
      {"P0004.ORF", "Photos"},      {"P0005.RW2", "Photos"},     {"IMGP0006.PEF", "Photos"},
      {"SAM_0007.SRW", "Photos"},   {"B0008.3FR", "Photos"},     {"P0009.IIQ", "Photos"},
      {"DSCN0010.NRW", "Photos"},   {"CRW_0011.CRW", "Photos"},  {"MVI_0012.CRM", "Videos"},
      {"A001_0013.BRAW", "Videos"}, {"A001_0014.R3D", "Videos"}, {"VID_0015.INSV", "Videos"}};
  std::vector<std::string> expected;
  // Each file holds its own name as its content, so no two are alike and none can be passed over
  // as a duplicate. The times differ by a second each, so all fifteen share one day folder.
  for (std::size_t i = 0; i < files.size(); ++i) {
    card_file("DCIM/" + files[i].first, files[i].first,
              kMarch5 + static_cast<std::int64_t>(i) * kSecond);
    expected.push_back("2024/03-05/" + files[i].second + "/" + files[i].first);
  }
  // The table is grouped by format, while the listing is compared element by element in sorted
  // order.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(run().files_copied, 15);
  EXPECT_EQ(files_under(dest_), expected);
}

// Extensions stored with capitals (a hand-edited file, an older version)
// still track the card's files, whatever the case of their names.
TEST_F(CopyJob, TrackedExtensionsMatchWithoutRegardToCase) {
  // The capitals differ in both directions: ".JPG" has to match a.jpg as well as B.JPG, and ".Mov"
  // has to match C.MOV, whose case is neither that of the setting nor all lower.
  tarnlow::testing::expect_ok(settings_.set("media_extensions", {".JPG", ".Mov"}));
  card_file("a.jpg", "a", kMarch5 + 2 * kSecond);
  card_file("B.JPG", "b", kMarch5 + kSecond);
  card_file("C.MOV", "c", kMarch5);
  card_file("d.png", "not tracked", kMarch5);
  const CopyResult result = run();
  EXPECT_EQ(result.files_copied, 3);
  // The sources are listed in the order they were copied, newest first, with the names spelled as
  // on the card.
  EXPECT_THAT(result.copied_sources,
              ElementsAre((card_ / "a.jpg").string(), (card_ / "B.JPG").string(),
                          (card_ / "C.MOV").string()));
}

// With verification off the text says so even though a file was copied; a count such as 1/1 would
// claim a check that never ran.
TEST_F(CopyJob, VerificationOffSaysSkippedAndAReportOffWritesNone) {
  tarnlow::testing::expect_ok(settings_.set("verify_checksum", false));
  tarnlow::testing::expect_ok(settings_.set("generate_report", false));
  card_file("IMG_0001.JPG", "x", kMarch5);
  LogCapture log;
  const CopyResult result = run();
  EXPECT_EQ(result.files_copied, 1);
  EXPECT_EQ(verification_text(result), "SKIPPED (Disabled in Settings)");
  EXPECT_THAT(with_prefix(log.messages("INFO"), "Verifying"), IsEmpty());
  // The folder itself must be missing, not just empty: a job without a report has no reason to
  // create it.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "reports"));
}

// Shows why the copy is checked under its temporary name before it takes the real one.
// IMG_0002.JPG is already in the destination with other content and the policy is "overwrite", so
// replacing it before the check would lose the earlier file along with the bad copy.
TEST_F(CopyJob, ACopyCorruptedBeforeVerificationIsDeletedAndAnOverwrittenFileSurvives) {
  tarnlow::testing::expect_ok(settings_.set("conflict_policy", "overwrite"));
  std::filesystem::create_directories(dest_ / "2024/3.5.2024");
  write_file(dest_ / "2024/3.5.2024/IMG_0002.JPG", "the only other copy");
  card_file("IMG_0001.JPG", "one", kMarch5 + 3 * kSecond);
  card_file("IMG_0002.JPG", "two!", kMarch5 + 2 * kSecond);
  card_file("IMG_0003.JPG", "three", kMarch5 + kSecond);
  CopyOptions hooks;
  set_hooks(hooks).after_copy = [](const std::filesystem::path& temp) {
    // Flip the second copy's bytes on disk, as a bad write would.
    static int calls = 0;
    // The second call belongs to IMG_0002.JPG, the second newest. "twX!" is as long as "two!", so
    // comparing sizes would not notice the damage; only the checksum does.
    if (++calls == 2) write_file(temp, "twX!");
  };
  LogCapture log;
  const CopyResult result = run(hooks);
  // The files before and after the damaged one still count, so one mismatch does not end the job.
  EXPECT_EQ(result.files_copied, 2);
  EXPECT_EQ(verification_text(result), "FAILED (1 errors during verification)");
  EXPECT_THAT(
      log.messages("ERROR"),
      ElementsAre("Checksum mismatch for IMG_0002.JPG! Copied file is corrupted. Deleting copy."));
  EXPECT_EQ(read_file(dest_ / "2024/3.5.2024/IMG_0002.JPG"), "the only other copy");
  EXPECT_THAT(files_under(dest_),
              ElementsAre("2024/3.5.2024/IMG_0001.JPG", "2024/3.5.2024/IMG_0002.JPG",
                          "2024/3.5.2024/IMG_0003.JPG"));
}

// Two failures with different causes in one job: a source that disappears and a day folder that
// cannot be made. Newest first, the turns are NEW.JPG, GONE.JPG, OLD.JPG, and the order of the
// errors follows from that.
TEST_F(CopyJob, PerFileFailuresAreLoggedCountedAndTheJobGoesOn) {
  card_file("NEW.JPG", "newest", kMarch5 + 2 * 86400 * kSecond);
  card_file("GONE.JPG", "vanishes", kMarch5 + 86400 * kSecond);
  card_file("OLD.JPG", "oldest", kMarch5 - 365 * 86400 * kSecond);  // 2023
  std::filesystem::create_directories(dest_);
  // OLD.JPG is dated 365 days before March 5, 2024, so its copy belongs under a folder "2023". A
  // plain file has that name, so the folder cannot be created, and the file has to be there
  // unchanged at the end.
  write_file(dest_ / "2023", "a file where the year folder should be");
  CopyOptions hooks;
  // Runs once NEW.JPG has been copied, when the card has already been scanned. GONE.JPG is
  // therefore on the job's list and fails when its turn comes, instead of being missed silently.
  set_hooks(hooks).after_copy = [this](const std::filesystem::path&) {
    std::filesystem::remove(card_ / "GONE.JPG");  // pulled before its turn
  };
  LogCapture log;
  const CopyResult result = run(hooks);
  EXPECT_EQ(result.files_copied, 1);
  EXPECT_EQ(verification_text(result), "FAILED (2 errors during verification)");
  const auto errors = log.messages("ERROR");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_THAT(errors[0],
              ::testing::StartsWith("Failed to copy " + (card_ / "GONE.JPG").string() + ": "));
  EXPECT_THAT(errors[0], tarnlow::testing::SaysNotFound());
  EXPECT_THAT(errors[1],
              ::testing::StartsWith("Failed to copy " + (card_ / "OLD.JPG").string() + ": "));
  EXPECT_THAT(files_under(dest_), ElementsAre("2023", "2024/3.7.2024/NEW.JPG"));
  EXPECT_THAT(log.messages("INFO"),
              Contains("Finished processing EOS_DIGITAL. Copied: 1, Skipped: 0, Failed: 2"));
}

// Needs a real file system of 2 MiB, so that the error comes from the system itself. The test is
// skipped where one cannot be mounted.
TEST_F(CopyJob, AFullDestinationFailsTheFilesThatDoNotFitAndLeavesNoPartialFile) {
  ScratchMount disk(2 * 1048576);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root; CI runs as root";
  // At 3 MiB this file cannot fit in 2 MiB, and being newest it is tried first. SMALL.JPG then
  // needs 4096 bytes, which are there only if nothing of the failed copy still fills the disk.
  card_file("BIG.MOV", std::string(3 * 1048576, 'b'), kMarch5 + 2 * kSecond);
  card_file("SMALL.JPG", std::string(4096, 's'), kMarch5 + kSecond);
  LogCapture log;
  const CopyResult result =
      copy_files(settings_, card_.string(), "EOS_DIGITAL", disk.path().string());
  EXPECT_EQ(result.files_copied, 1);
  EXPECT_EQ(verification_text(result), "FAILED (1 errors during verification)");
  ASSERT_EQ(log.messages("ERROR").size(), 1u);
  EXPECT_THAT(log.messages("ERROR")[0], HasSubstr("No space left on device"));
  EXPECT_THAT(files_under(disk.path()), ElementsAre("2024/3.5.2024/SMALL.JPG"));
}

// Two jobs that end before any file is looked at: one without a source, one without a destination.
// Their text is the bare "Failed", not the "FAILED (n errors ...)" of a job that ran and lost
// files.
TEST_F(CopyJob, JobsThatCannotStartReturnFailed) {
  LogCapture log;
  const CopyResult no_source =
      copy_files(settings_, (dir_ / "no-card").string(), "X", dest_.string());
  EXPECT_EQ(no_source.files_copied, 0);
  EXPECT_EQ(verification_text(no_source), "Failed");
  EXPECT_THAT(log.messages("ERROR"),
              ElementsAre("Source path " + (dir_ / "no-card").string() + " does not exist."));
  EXPECT_TRUE(std::filesystem::is_directory(dest_));  // created all the same

  // A folder cannot be created beneath a plain file, so using one as the parent makes the
  // destination impossible without relying on permissions, which would not stop root.
  write_file(dir_ / "blocker", "file");
  LogCapture second;
  const CopyResult no_dest =
      copy_files(settings_, card_.string(), "X", (dir_ / "blocker" / "dest").string());
  EXPECT_EQ(verification_text(no_dest), "Failed");
  ASSERT_EQ(second.messages("ERROR").size(), 1u);
  EXPECT_THAT(second.messages("ERROR")[0],
              ::testing::StartsWith("Failed to create destination directory: "));
  // Checked after both jobs: neither one got far enough to write a report.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "reports"));
}

// "Cards/Canon" has to be joined to the destination_root setting; otherwise it would be taken from
// the working directory of the process. The day folders then follow below it as usual.
TEST_F(CopyJob, ARelativeDestinationLandsUnderTheDestinationRoot) {
  tarnlow::testing::expect_ok(settings_.set("destination_root", (dir_ / "root").string()));
  card_file("IMG_0001.JPG", "x", kMarch5);
  EXPECT_EQ(copy_files(settings_, card_.string(), "X", "Cards/Canon").files_copied, 1);
  EXPECT_THAT(files_under(dir_ / "root"), ElementsAre("Cards/Canon/2024/3.5.2024/IMG_0001.JPG"));
}

// The shared camera files through the whole job: bytes, times, categories
// and GPS presence in the report.
TEST_F(CopyJob, RealCameraFilesAreCopiedWholeAndTheirGpsCounted) {
  TARNLOW_REQUIRE_MEDIA(media);
  const std::vector<std::string> files = {
      "jpeg/gps/ianare__DSCN0010.jpg", "jpeg/nogps/ianare__Canon_40D.jpg",
      "heic/ianare__IMG_5195.HEIC",    "raw/exiftool__CanonRaw.cr2",
      "raw/exiftool__CanonRaw.cr3",    "video/exiftool__QuickTime.mov"};
  std::int64_t when = kMarch5;
  for (const auto& file : files) {
    const auto target = card_ / "DCIM" / std::filesystem::path(file).filename();
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(media / file, target);
    // Raised before each use, so the six files are one second apart and all fall on March 5, in
    // one day folder.
    set_mtime_ns(target, when += kSecond);
  }
  const CopyResult result = run();
  EXPECT_EQ(result.files_copied, 6);
  EXPECT_EQ(verification_text(result), "6/6 Files Verified (SHA256)");
  for (const auto& file : files) {
    const auto name = std::filesystem::path(file).filename();
    EXPECT_EQ(read_file(dest_ / "2024/3.5.2024" / name), read_file(media / file)) << file;
  }
  int status = -1;
  const auto reports = files_under(dir_ / "reports");
  // The report is picked by position below, so there must be exactly one.
  ASSERT_EQ(reports.size(), 1u);
  const std::string text = tarnlow::testing::run_program(
      {"pdftotext", "-layout", (dir_ / "reports" / reports[0]).string(), "-"}, &status);
  // The report counts raw files on their own: two JPEGs and the HEIC make 3 photos, the .mov is
  // the video, .cr2 and .cr3 are the 2 raw files. In the sorted folders raw files go under Photos
  // instead. Two files with GPS out of six are 33.3 percent, shown as 33%.
  EXPECT_THAT(text, HasSubstr("Photos: 3 | Videos: 1 | RAW Files: 2 | Other: 0"));  // spaces folded
  EXPECT_THAT(text, HasSubstr("GPS Presence: 2 files (33%)"));
}

// What a window needs of a copy job: progress, a stop that ends it at once
// wherever it stands, and settings that hold for the whole job.

// Empty files, as many as a destination of some years holds, made quickly.
void make_destination(const std::filesystem::path& root, int folders, int per_folder) {
  // Builds root/old/0, root/old/1 and so on, with the same file names in every folder. ASSERT_TRUE
  // needs a function returning void and leaves only this helper when it fails, so the calling test
  // would carry on.
  for (int f = 0; f < folders; ++f) {
    const std::filesystem::path folder = root / "old" / std::to_string(f);
    std::filesystem::create_directories(folder);
    for (int i = 0; i < per_folder; ++i) {
      const auto path = folder / ("IMG_" + std::to_string(i) + ".JPG");
      std::ofstream file(path);
      ASSERT_TRUE(file) << path;
    }
  }
}

// The walk reports after 256 files, and the stop is asked for from inside that very report. With
// 200 files in a folder, the 256th lies in the second folder listed, so the walk is stopped in the
// middle of one.
TEST(IndexControl, AStopEndsTheWalkWithinTheFolderUnderWay) {
  TempDir dir;
  make_destination(dir.path(), 100, 200);
  std::stop_source stop;
  std::vector<std::size_t> told;
  const DestinationIndex index = index_existing_files(
      dir.path(), nullptr, {.cancel = stop.get_token(), .progress = [&](std::size_t files) {
                              told.push_back(files);
                              stop.request_stop();
                            }});
  EXPECT_THAT(told, ElementsAre(256u));
  // The walk may finish the folder it is in, which can add at most that folder's 200 files. Of
  // 20000 files, no more than 456 may be in the index.
  EXPECT_LE(index.size(), 256u + 200u) << "no folder listed after the stop";
  // The same walk without a stop has to find everything, which shows that the small index above
  // came from the stop. The names repeat from folder to folder, so the index must count files and
  // not distinct names.
  const DestinationIndex whole = index_existing_files(dir.path());
  EXPECT_EQ(whole.size(), 100u * 200u);
}

// The 300 small files give the job many chances to report, and the 40 MiB film gives it one long
// copy. All contents differ in length, so none is skipped as a duplicate and the totals are known
// beforehand: 74850 bytes in the small files and 41943040 in the film, each counted twice.
TEST_F(CopyJob, ProgressGoesThroughThePhasesAndEndsWithEverythingCounted) {
  std::uint64_t bytes = 0;
  for (int i = 0; i < 300; ++i) {
    card_file("IMG_" + std::to_string(1000 + i) + ".JPG",
              std::string(100 + static_cast<std::size_t>(i), 'x'), kMarch5 + i * kSecond);
    bytes += 100 + static_cast<std::uint64_t>(i);
  }
  card_file("BIG.MOV", std::string(40 << 20, 'x'), kMarch5 - kSecond);  // oldest: copied last
  bytes += 40 << 20;
  std::vector<JobProgress> reports;
  CopyOptions options;
  options.progress = [&](const JobProgress& progress) { reports.push_back(progress); };
  // The number of reports allowed below grows with the time the job took, so the test holds on
  // slow and fast machines alike: a job of 1.27 seconds may send 12 + 6 = 18.
  const auto started = std::chrono::steady_clock::now();
  const CopyResult result = run(options);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(result.files_copied, 301);

  // Phases in order, each entered once (copying and verifying take turns).
  std::vector<JobPhase> phases;
  for (const auto& report : reports) {
    const JobPhase phase = report.phase == JobPhase::kVerifying ? JobPhase::kCopying : report.phase;
    // Notes a phase only when it differs from the one before, so a job that went back to an
    // earlier phase would show up as an extra entry.
    if (phases.empty() || phases.back() != phase) phases.push_back(phase);
  }
  EXPECT_THAT(phases, ElementsAre(JobPhase::kIndexing, JobPhase::kScanning, JobPhase::kCopying,
                                  JobPhase::kReport));
  // About ten a second, plus one for each phase and the loop's end.
  EXPECT_LE(reports.size(), static_cast<std::size_t>(took.count() * 10) + 6) << took.count();
  for (const auto& report : reports) {
    EXPECT_EQ(report.label, "EOS_DIGITAL");
    EXPECT_EQ(report.destination, dest_.string());
    // A total of zero means that it is not known yet, as while the destination is indexed, when
    // the files found are counted without a known end. The comparison is then with the value
    // itself and always holds.
    EXPECT_LE(report.files_done, report.files_total == 0 ? report.files_done : report.files_total);
    EXPECT_LE(report.bytes_done, report.bytes_total);
  }
  const JobProgress& last = reports.back();
  EXPECT_EQ(last.phase, JobPhase::kReport);
  // The final report must reach the totals exactly. Progress that stopped just short would leave a
  // window's bar unfinished after a complete job.
  EXPECT_EQ(last.files_done, 301);
  EXPECT_EQ(last.files_total, 301);
  // Every byte read twice: the copy, then the verification.
  EXPECT_EQ(last.bytes_done, 2 * bytes);
  EXPECT_EQ(last.bytes_total, 2 * bytes);
}

// A switch flipped in the window while a card is being copied: the card's
// files all go by the layout the job started with; the next job sees it.
TEST_F(CopyJob, SettingsChangedDuringAJobHoldFromTheNextJobOn) {
  card_file("IMG_0001.JPG", "0123456789", kMarch5 + 2 * kSecond);
  // The same ten bytes as the photo, yet both are expected in the destination: equal content under
  // another name is no duplicate.
  card_file("MVI_0002.MOV", "0123456789", kMarch5 + kSecond);
  CopyOptions options;
  // Changes the stored settings while the job is running, after the copy of the first file and
  // before the second file's turn. If the job read them again for each file, MVI_0002.MOV would go
  // to another folder and the result would say that verification was skipped.
  set_hooks(options).after_copy = [this](const std::filesystem::path&) {
    tarnlow::testing::expect_ok(settings_.set("sort_media_types", true));
    tarnlow::testing::expect_ok(settings_.set("naming_convention", "M.D.YYYY"));
    tarnlow::testing::expect_ok(settings_.set("verify_checksum", false));
  };
  const CopyResult first = run(options);
  EXPECT_EQ(verification_text(first), "2/2 Files Verified (SHA256)");
  EXPECT_THAT(files_under(dest_),
              ElementsAre("2024/3.5.2024/IMG_0001.JPG", "2024/3.5.2024/MVI_0002.MOV"));

  card_file("IMG_0003.JPG", "0123456789", kMarch5 + 3 * kSecond);
  const CopyResult second = run();
  EXPECT_EQ(verification_text(second), "SKIPPED (Disabled in Settings)");
  // "M.D.YYYY" has no year folder above the day, and sorting adds Photos. The two files of the
  // first job are not moved to the new layout, so the listing is only searched for the new one.
  EXPECT_THAT(files_under(dest_), Contains("3.5.2024/Photos/IMG_0003.JPG"));
}

// Closing the window while a large destination is indexed: the job ends
// within a second, copies nothing and leaves nothing behind.
TEST_F(CopyJob, AStopAtOnceDuringTheIndexOfALargeDestinationEndsWithinASecond) {
  // 500 folders of 200 make 100000 files, enough for the walk to be still under way when the stop
  // arrives.
  constexpr int kFolders = 500;
  constexpr int kPerFolder = 200;
  make_destination(dest_, kFolders, kPerFolder);
  card_file("IMG_9999.JPG", std::string(1 << 20, 'x'), kMarch5);

  std::stop_source stop;
  std::promise<void> indexing;
  std::atomic<bool> told{false};
  CopyOptions options;
  options.cancel = stop.get_token();
  // Told once the walk has found files: well into it.
  options.progress = [&](const JobProgress& progress) {
    // Progress is reported many times, but a promise can be set only once and throws at a second
    // attempt; the exchange lets just the first report through.
    if (progress.phase == JobPhase::kIndexing && progress.files_done > 0 && !told.exchange(true)) {
      indexing.set_value();
    }
  };
  LogCapture log;
  // The job needs a thread of its own, so that the test can ask for the stop while it runs. The
  // future is declared after everything the job refers to and waits for it when destroyed, so an
  // assertion that ends the test early does not pull those objects away from the running job.
  auto job = std::async(std::launch::async, [&] { return run(options); });
  ASSERT_EQ(indexing.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "the index told no files found";
  // The clock starts at the request, not at the start of the job: the second allowed is for
  // stopping, however long the walk had already taken.
  const auto asked = std::chrono::steady_clock::now();
  stop.request_stop();
  const CopyResult result = job.get();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - asked;

  EXPECT_LT(took.count(), 1.0);
  EXPECT_EQ(result.outcome, JobOutcome::kInterrupted);
  EXPECT_EQ(result.files_copied, 0);
  const auto info = log.messages("INFO");
  EXPECT_THAT(info, Contains("Interrupted processing EOS_DIGITAL while indexing the destination."));
  // An interrupted walk has seen only part of the destination, so the job must not log it as
  // complete, nor log the card as finished.
  EXPECT_THAT(info, Not(Contains(StartsWith("Index complete"))));
  EXPECT_THAT(info, Not(Contains(StartsWith("Finished processing"))));
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dest_)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // A temporary copy left behind would carry this prefix. Looking for it by name gives a clearer
    // failure than the count alone.
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tarnlow-")) << entry.path();
  }
  // Exactly the files made at the start: the card's file was not added and none of the old ones
  // was lost.
  EXPECT_EQ(files, static_cast<std::size_t>(kFolders * kPerFolder));
  EXPECT_TRUE(files_under(dir_ / "reports").empty());
}

// The destination's ASC MHL generations, oldest first.
std::vector<std::string> generations_in(const std::filesystem::path& dest) {
  // Reads only the .mhl files, as the folder can hold others. Directory entries come in no fixed
  // order, so the paths are sorted; that gives oldest first only as long as the names sort by
  // generation.
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dest / "ascmhl")) {
    if (entry.path().extension() == ".mhl") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> texts;
  for (const auto& file : files) texts.push_back(read_file(file));
  return texts;
}

// The stored author, location and comment go into the generation trimmed
// and escaped; empty ones are left out, as is a hand-edited one that is no
// text or holds a control character (said once).
TEST_F(CopyJob, ManifestsCarryTheStoredAuthorLocationAndComment) {
  // Four jobs, each with one new file and so each with a generation of its own: the first with
  // three usable texts, the second with empty ones, the last two with values that cannot be used.
  tarnlow::testing::expect_ok(settings_.set("write_ascmhl", true));
  tarnlow::testing::expect_ok(settings_.set("ascmhl_author", "  Zo\u00eb <DIT> & \"Co\"\t"));
  tarnlow::testing::expect_ok(settings_.set("ascmhl_location", "Stage 4, Pinewood"));
  tarnlow::testing::expect_ok(settings_.set("ascmhl_comment", "Day 12: cards A001-A003"));
  card_file("IMG_0001.JPG", "jpeg one", kMarch5);
  ASSERT_EQ(run().files_copied, 1);

  tarnlow::testing::expect_ok(settings_.set("ascmhl_author", ""));
  // Not empty as stored, but nothing remains once it is trimmed, so it has to be left out like the
  // two empty ones and without a warning.
  tarnlow::testing::expect_ok(settings_.set("ascmhl_location", "   "));
  tarnlow::testing::expect_ok(settings_.set("ascmhl_comment", ""));
  card_file("IMG_0002.JPG", "jpeg two", kMarch5 + kSecond);
  ASSERT_EQ(run().files_copied, 1);

  tarnlow::testing::expect_ok(settings_.set("ascmhl_author", 7));
  // The blank after \x01 ends the escape; with the 4 directly behind it, the compiler would read
  // the digit as part of the number.
  tarnlow::testing::expect_ok(settings_.set("ascmhl_location", "Stage\x01 4"));
  // The two bytes are the UTF-8 form of U+0085, a control character beyond ASCII, so a check for
  // bytes below 0x20 would miss it.
  tarnlow::testing::expect_ok(settings_.set("ascmhl_comment", "reshoot\xc2\x85"));
  card_file("IMG_0003.JPG", "jpeg three", kMarch5 + 2 * kSecond);
  LogCapture log;
  ASSERT_EQ(run().files_copied, 1);
  // Runs with the same unusable settings again and within the same capture, so that a warning
  // repeated for each job would show up below.
  card_file("IMG_0004.JPG", "jpeg four", kMarch5 + 3 * kSecond);
  ASSERT_EQ(run().files_copied, 1);

  const std::vector<std::string> generations = generations_in(dest_);
  ASSERT_EQ(generations.size(), 4u);
  EXPECT_THAT(generations[0],
              HasSubstr("</tool>\n"
                        "    <author>Zo\u00eb &lt;DIT&gt; &amp; &quot;Co&quot;</author>\n"
                        "    <location>Stage 4, Pinewood</location>\n"
                        "    <comment>Day 12: cards A001-A003</comment>\n"
                        "  </creatorinfo>"));
  // The end of the tool element must be followed directly by the end of creatorinfo: a value left
  // out leaves no empty element either.
  for (std::size_t i = 1; i < generations.size(); ++i) {
    EXPECT_THAT(generations[i], HasSubstr("</tool>\n  </creatorinfo>")) << i;
  }
  // Three lines for two jobs, one for each setting. Values are shown as JSON, so the number stands
  // without quotes and a control character appears as an escape instead of going raw into the log.
  EXPECT_THAT(
      log.messages("WARNING"),
      ElementsAre("ascmhl_author 7 in the settings is no text: the manifests leave it out.",
                  "ascmhl_location \"Stage\\u0001 4\" in the settings holds a control character "
                  "(U+0001): the manifests leave it out.",
                  "ascmhl_comment \"reshoot\\u0085\" in the settings holds a control character "
                  "(U+0085): the manifests leave it out."));
}

// Blanks, tabs and line ends are trimmed at both ends only; within the text they stay, and a tab
// or line end there is named as a control character. The text comes back whole even then, so it is
// for the caller to look at the control field before using it.
TEST(AscmhlNote, TrimsAndNamesTheFirstControlCharacter) {
  struct Case {
    std::string_view raw;
    std::string_view text;
    std::string_view control;
  };
  // With two control characters, as in the "c1" row, only the first is named. The "nul" row gives
  // its length of 5 because a view made from the bare literal would end at the zero byte. The
  // no-break space in the last row is neither trimmed nor reported.
  const Case cases[] = {
      {"", "", ""},
      {" \t\r\n ", "", ""},
      {"  Ana Lima \n", "Ana Lima", ""},
      {"Zo\u00eb \u00c0 \u20ac \U0001F3AC", "Zo\u00eb \u00c0 \u20ac \U0001F3AC", ""},
      {"a\tb", "a\tb", "U+0009"},
      {"line\none", "line\none", "U+000A"},
      {std::string_view("nul\0x", 5), std::string_view("nul\0x", 5), "U+0000"},
      {"del\x7f", "del\x7f", "U+007F"},
      {"c1\xc2\x80 \xc2\x9f", "c1\xc2\x80 \xc2\x9f", "U+0080"},
      {"\xc2\xa0no-break", "\xc2\xa0no-break", ""},  // U+00A0 is no control
  };
  for (const Case& c : cases) {
    const AscmhlNote note = ascmhl_note(c.raw);
    EXPECT_EQ(note.text, c.text) << c.raw;
    EXPECT_EQ(note.control, c.control) << c.raw;
  }
}

// A stored policy that is none of the three renames, as a missing one does,
// and says so once per value (every card's job reads it).
TEST(ConflictPolicyOf, AnUnknownValueRenamesAndIsLoggedOncePerValue) {
  // The four readings before the first check must log nothing: three known policies, and a null
  // value, which stands for a setting that is missing and quietly means "rename".
  LogCapture log;
  EXPECT_EQ(conflict_policy_of(settings::Json("skip")), ConflictPolicy::kSkip);
  EXPECT_EQ(conflict_policy_of(settings::Json("overwrite")), ConflictPolicy::kOverwrite);
  EXPECT_EQ(conflict_policy_of(settings::Json("rename")), ConflictPolicy::kRename);
  EXPECT_EQ(conflict_policy_of(settings::Json()), ConflictPolicy::kRename);
  EXPECT_TRUE(log.messages("WARNING").empty());
  // Three rounds over two unknown values give two lines, in the order the values were first met.
  // The calls share no object, so what has been said must be remembered between them. A number is
  // treated like an unknown text and not as an error.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(conflict_policy_of(settings::Json("Skip-Unknown")), ConflictPolicy::kRename);
    EXPECT_EQ(conflict_policy_of(settings::Json(7)), ConflictPolicy::kRename);
  }
  EXPECT_THAT(log.messages("WARNING"),
              ElementsAre("Unknown conflict_policy \"Skip-Unknown\" in the settings: names that "
                          "are taken are renamed.",
                          "Unknown conflict_policy 7 in the settings: names that are taken are "
                          "renamed."));
}

// Follows the same rule as the conflict policy: a missing value takes the default in silence,
// while an unknown one takes it with a warning. The default is the year folder with M.D.YYYY below
// it.
TEST(NamingConventionOf, AnUnknownValueNamesByTheDefaultAndIsLoggedOncePerValue) {
  LogCapture log;
  EXPECT_EQ(naming_convention_of(settings::Json("YYYY/MM-DD")),
            NamingConvention::kYearThenMonthDay);
  EXPECT_EQ(naming_convention_of(settings::Json("M.D.YYYY")), NamingConvention::kDate);
  EXPECT_EQ(naming_convention_of(settings::Json()), NamingConvention::kYearThenDate);
  EXPECT_TRUE(log.messages("WARNING").empty());
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(naming_convention_of(settings::Json("DD/MM/YYYY")), NamingConvention::kYearThenDate);
  }
  // The same text under another key is another value.
  EXPECT_EQ(conflict_policy_of(settings::Json("DD/MM/YYYY")), ConflictPolicy::kRename);
  // The naming convention was read twice and is logged once. The conflict policy with the same
  // text still gets its own line, so the memory of what was said goes by setting and value
  // together.
  EXPECT_THAT(log.messages("WARNING"),
              ElementsAre("Unknown naming_convention \"DD/MM/YYYY\" in the settings: day folders "
                          "are named YYYY/M.D.YYYY.",
                          "Unknown conflict_policy \"DD/MM/YYYY\" in the settings: names that are "
                          "taken are renamed."));
}

}  // namespace
}  // namespace tarnlow::engine
