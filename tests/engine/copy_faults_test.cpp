// A card that fails while it is read, a disk that fills up, a copy that
// cannot be put in place: the copy job's file operations fail where a test
// says (FaultyFileSystem), in process and without root or mounts. Each
// fault fails its file, counted, leaves no temporary copy and nothing under
// the real name, and the card is never safe to format; the other files and
// destinations go on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "engine/copy_job.h"
#include "engine/internal/copy_hooks.h"
#include "engine/internal/safe_copy.h"
#include "offload/verdict.h"
#include "support/expect_ok.h"
#include "support/faulty_file_system.h"
#include "support/fixtures.h"
#include "support/log_capture.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

namespace tarnlow::engine {
namespace {

using offload::Safety;
using tarnlow::testing::Fault;
using tarnlow::testing::FaultyFileSystem;
using tarnlow::testing::files_under;
using tarnlow::testing::kMarch5;
using tarnlow::testing::kSecond;
using tarnlow::testing::LogCapture;
using tarnlow::testing::put_file;
using tarnlow::testing::read_file;
using tarnlow::testing::TempDir;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAreArray;

const std::string kDay = "2024/3.5.2024";
// The same in the system's own spelling, as the job's lines give it.
const std::filesystem::path kDayFolder = std::filesystem::path("2024") / "3.5.2024";

// Bytes that differ from block to block, so that a piece lost or repeated
// shows.
std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  return bytes;
}

// A path with '/' between folders, as faults are told.
std::string generic(const std::string& path) {
  return std::filesystem::path(path).generic_string();
}

// What a job's result says, as one text, for comparing.
std::string summary(const CopyResult& r) {
  std::string text = verification_text(r) + " copied=" + std::to_string(r.files_copied) +
                     " verified=" + std::to_string(r.files_verified) +
                     " failed=" + std::to_string(r.files_failed) + " copied:";
  for (const auto& source : r.copied_sources) {
    text += " " + std::filesystem::path(source).filename().string();
  }
  return text;
}

class CopyFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    tarnlow::testing::expect_ok(settings_.set("report_directory", (dir_ / "reports").string()));
    tarnlow::testing::expect_ok(settings_.set("generate_report", false));
  }

  void card_file(const std::string& name, std::string_view bytes, std::int64_t mtime_ns = kMarch5) {
    put_file(card_ / "DCIM" / name, bytes, mtime_ns);
  }
  std::filesystem::path dest(const std::string& name) const { return dir_ / name; }
  // The card's file as the job's lines name it.
  std::string on_card(const std::string& name) const { return (card_ / "DCIM" / name).string(); }
  // What ends a destination's lines when the job has several.
  std::string suffix(const std::string& name, std::size_t count) const {
    return count == 1 ? std::string() : " [" + dest(name).string() + "]";
  }

  // One job into the named destinations through fs_, keeping an offload
  // record so that the card gets its verdict.
  // A record path that is empty keeps none.
  std::vector<CopyResult> ingest(const std::vector<std::string>& names,
                                 std::optional<std::filesystem::path> record = {},
                                 std::stop_token cancel = {}) {
    CopyOptions options;
    options.cancel = std::move(cancel);
    CopyHooks& hooks = set_hooks(options);
    hooks.file_system = fs_.get();
    hooks.offload_record = record.value_or(dir_ / "data" / "offload-record.sqlite");
    hooks.card_identity = "CARD-1";
    std::vector<std::string> dests;
    for (const auto& name : names) dests.push_back(dest(name).string());
    return copy_files_to(settings_, card_.string(), "CARD", dests, options);
  }

  static std::vector<std::string> names_of(std::size_t count) {
    return count == 1 ? std::vector<std::string>{"a"} : std::vector<std::string>{"a", "b"};
  }

  tarnlow::testing::ScopedTimeZone utc_{"UTC0"};
  TempDir dir_;
  settings::SettingsManager settings_{
      dir_ / "settings.json",
      settings::default_settings({.macos = false, .home = "/h", .base_dir = dir_.path()})};
  std::filesystem::path card_ = dir_ / "card";
  std::unique_ptr<FaultyFileSystem> fs_ = std::make_unique<FaultyFileSystem>();
};

// A card that fails while it is read (at once, after a few blocks, or by
// ending early) fails those files in every destination, with one
// destination as with several, and leaves only the good copy.
TEST_F(CopyFaults, AFileTheCardCannotReadWholeFailsInEveryDestinationAndLeavesNothing) {
  for (const std::size_t count : {1u, 2u}) {
    SCOPED_TRACE(count);
    card_ = dir_ / ("card" + std::to_string(count));
    card_file("GOOD.JPG", pattern_bytes(70000));
    card_file("READERR.JPG", pattern_bytes(5000));
    card_file("BROKEN.MOV", pattern_bytes(3 << 20));
    card_file("SHORT.JPG", pattern_bytes(300000));
    fs_->fail(generic(on_card("READERR.JPG")), {.read_error_at = 0});
    fs_->fail(generic(on_card("BROKEN.MOV")), {.read_error_at = (2 << 20) + 5});
    fs_->fail(generic(on_card("SHORT.JPG")), {.ends_at = 150000});
    const auto names = names_of(count);
    for (const auto& name : names) std::filesystem::remove_all(dest(name));
    std::filesystem::remove_all(dir_ / "data");

    LogCapture log;
    const auto results = ingest(names);
    std::vector<std::string> errors;
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(summary(results[i]),
                "FAILED (3 errors during verification) copied=1 verified=1 failed=3 copied: "
                "GOOD.JPG");
      EXPECT_EQ(results[i].format_verdict.safety, Safety::kNotSafe);
      // Nothing but the good copy: no truncated file, no temporary one.
      EXPECT_THAT(files_under(dest(names[i])), ElementsAre(kDay + "/GOOD.JPG"));
      const std::string end = suffix(names[i], count);
      errors.push_back("Failed to copy " + on_card("READERR.JPG") +
                       ": reading the source failed: Input/output error: '" +
                       on_card("READERR.JPG") + "'" + end);
      errors.push_back("Failed to copy " + on_card("BROKEN.MOV") +
                       ": reading the source failed: Input/output error: '" +
                       on_card("BROKEN.MOV") + "'" + end);
      errors.push_back("Failed to copy " + on_card("SHORT.JPG") +
                       ": the source gave 150000 of its 300000 bytes: '" + on_card("SHORT.JPG") +
                       "'" + end);
    }
    const auto info = log.messages("INFO");
    EXPECT_EQ(std::count(info.begin(), info.end(),
                         "Finished processing CARD. Copied: 1, Skipped: 0, Failed: 3"),
              static_cast<std::ptrdiff_t>(count));
    EXPECT_THAT(log.messages("ERROR"), UnorderedElementsAreArray(errors));
  }
}

// A reader that gives a little at a time is no failure: every file is
// copied whole and verified, across the copy's blocks and the pool's.
TEST_F(CopyFaults, ACardThatGivesALittleAtATimeIsCopiedWholeAndVerified) {
  const std::string clip = pattern_bytes((3 << 20) + 12345);
  const std::string photo = pattern_bytes(70001);
  card_file("CLIP.MOV", clip, kMarch5 + kSecond);
  card_file("IMG.JPG", photo);
  for (const std::size_t at_most : {std::size_t{4097}, std::size_t{65537}, kCopyBlock - 1}) {
    for (const std::size_t count : {1u, 2u}) {
      SCOPED_TRACE(std::to_string(at_most) +
                   " bytes a read, destinations: " + std::to_string(count));
      fs_ = std::make_unique<FaultyFileSystem>();
      fs_->fail(card_.generic_string(), {.read_at_most = at_most});
      const auto names = names_of(count);
      for (const auto& name : names) std::filesystem::remove_all(dest(name));
      std::filesystem::remove_all(dir_ / "data");
      LogCapture log;
      const auto results = ingest(names);
      EXPECT_THAT(log.messages("ERROR"), IsEmpty());
      for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(summary(results[i]),
                  "2/2 Files Verified (SHA256) copied=2 verified=2 failed=0 copied: CLIP.MOV "
                  "IMG.JPG");
        EXPECT_EQ(results[i].format_verdict.safety, Safety::kSafe);
        EXPECT_EQ(read_file(dest(names[i]) / kDay / "CLIP.MOV"), clip);
        EXPECT_EQ(read_file(dest(names[i]) / kDay / "IMG.JPG"), photo);
      }
    }
  }
}

// A card that gives other bytes when read again fails the file in every
// destination, with one destination as with several.
TEST_F(CopyFaults, AFileTheCardReadsDifferentlyTheSecondTimeFailsEverywhere) {
  for (const std::size_t count : {1u, 2u}) {
    SCOPED_TRACE(count);
    card_ = dir_ / ("card" + std::to_string(count));
    card_file("FLAKY_01.JPG", pattern_bytes(300000));
    card_file("GOOD_02.JPG", pattern_bytes(200000));
    fs_->fail("FLAKY", {.differs_after_first_open = true});
    const auto names = names_of(count);
    for (const auto& name : names) std::filesystem::remove_all(dest(name));
    std::filesystem::remove_all(dir_ / "data");
    LogCapture log;
    const auto results = ingest(names);
    std::vector<std::string> errors;
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(summary(results[i]),
                "FAILED (1 errors during verification) copied=1 verified=1 failed=1 copied: "
                "GOOD_02.JPG");
      EXPECT_EQ(results[i].format_verdict.safety, Safety::kNotSafe);
      EXPECT_THAT(files_under(dest(names[i])), ElementsAre(kDay + "/GOOD_02.JPG"));
      errors.push_back(
          "Checksum mismatch for FLAKY_01.JPG! Copied file is corrupted. Deleting copy." +
          suffix(names[i], count));
    }
    EXPECT_THAT(log.messages("ERROR"), ElementsAreArray(errors));
  }
}

// A destination that fills up mid-file fails that file alone, leaves no
// partial copy, and goes on with the files that fit; the other destination
// completes.
TEST_F(CopyFaults, ADestinationThatFillsUpFailsAloneAndLeavesNothingPartial) {
  const std::string movie = pattern_bytes(5 << 20);
  card_file("MVI_0009.MOV", movie, kMarch5 + 60 * kSecond);
  card_file("IMG_0001.JPG", pattern_bytes(100000));
  fs_->fail(dest("small").generic_string(), {.full_after = 3 << 20});
  for (const std::size_t count : {1u, 2u}) {
    SCOPED_TRACE(count);
    const std::vector<std::string> names =
        count == 1 ? std::vector<std::string>{"small"} : std::vector<std::string>{"small", "big"};
    for (const auto& name : names) std::filesystem::remove_all(dest(name));
    std::filesystem::remove_all(dir_ / "data");
    LogCapture log;
    const auto results = ingest(names);
    EXPECT_EQ(summary(results[0]),
              "FAILED (1 errors during verification) copied=1 verified=1 failed=1 copied: "
              "IMG_0001.JPG");
    EXPECT_EQ(results[0].format_verdict.safety, Safety::kNotSafe);
    EXPECT_THAT(log.messages("ERROR"),
                ElementsAre(AllOf(StartsWith("Failed to copy " + on_card("MVI_0009.MOV") +
                                             ": writing the copy failed: No space left on "
                                             "device: '" +
                                             (dest("small") / kDayFolder / ".tarnlow-").string()),
                                  EndsWith(".part'" + suffix("small", count)))));
    EXPECT_THAT(files_under(dest("small")), ElementsAre(kDay + "/IMG_0001.JPG"));
    if (count == 2) {
      EXPECT_EQ(summary(results[1]),
                "2/2 Files Verified (SHA256) copied=2 verified=2 failed=0 copied: MVI_0009.MOV "
                "IMG_0001.JPG");
      EXPECT_EQ(read_file(dest("big") / kDay / "MVI_0009.MOV"), movie);
    }
  }
}

// A copy that cannot be renamed into place fails in its destination alone
// and leaves neither the copy nor its temporary file there.
TEST_F(CopyFaults, ACopyThatCannotBePutInPlaceFailsAloneAndLeavesNothingBehind) {
  card_file("IMG_0002.JPG", pattern_bytes(200000), kMarch5 + kSecond);
  card_file("IMG_0001.JPG", pattern_bytes(100000));
  const auto target = dest("a") / kDayFolder / "IMG_0002.JPG";
  fs_->fail(target.generic_string(), {.rename_error = EIO});
  for (const std::size_t count : {1u, 2u}) {
    SCOPED_TRACE(count);
    const auto names = names_of(count);
    for (const auto& name : names) std::filesystem::remove_all(dest(name));
    std::filesystem::remove_all(dir_ / "data");
    LogCapture log;
    const auto results = ingest(names);
    EXPECT_EQ(summary(results[0]),
              "FAILED (1 errors during verification) copied=1 verified=1 failed=1 copied: "
              "IMG_0001.JPG");
    EXPECT_EQ(results[0].format_verdict.safety, Safety::kNotSafe);
    EXPECT_THAT(log.messages("ERROR"), ElementsAre("Failed to copy " + on_card("IMG_0002.JPG") +
                                                   ": Input/output error: '" + target.string() +
                                                   "'" + suffix("a", count)));
    EXPECT_THAT(files_under(dest("a")), ElementsAre(kDay + "/IMG_0001.JPG"));
    if (count == 2) {
      EXPECT_EQ(summary(results[1]),
                "2/2 Files Verified (SHA256) copied=2 verified=2 failed=0 copied: IMG_0002.JPG "
                "IMG_0001.JPG");
    }
  }
}

// A folder whose flush fails after the copies were renamed into it: they
// are not known to be on the disk, so they fail and the card is not safe;
// they stay (verified, and never worse than none), and the next ingest
// finds them there and confirms them.
TEST_F(CopyFaults, ACopyWhoseFolderCannotBeFlushedFailsAndIsConfirmedNextTime) {
  TARNLOW_SKIP_ON_WINDOWS("a rename is written through there: no folder is flushed");
  card_file("IMG_0002.JPG", pattern_bytes(200000), kMarch5 + kSecond);
  card_file("IMG_0001.JPG", pattern_bytes(100000));
  const auto folder = dest("a") / kDayFolder;
  fs_->fail(folder.generic_string(), {.sync_folder_error = EIO});
  LogCapture log;
  const auto results = ingest({"a", "b"});
  EXPECT_EQ(summary(results[0]),
            "FAILED (2 errors during verification) copied=0 verified=0 "
            "failed=2 copied:");
  EXPECT_EQ(results[0].format_verdict.safety, Safety::kNotSafe);
  EXPECT_EQ(summary(results[1]),
            "2/2 Files Verified (SHA256) copied=2 verified=2 failed=0 copied: IMG_0002.JPG "
            "IMG_0001.JPG");
  std::vector<std::string> errors;
  for (const auto& name : {"IMG_0002.JPG", "IMG_0001.JPG"}) {
    errors.push_back("Failed to copy " + on_card(name) +
                     ": flushing the folder failed: Input/output error: '" + folder.string() +
                     "' [" + dest("a").string() + "]");
  }
  EXPECT_THAT(log.messages("ERROR"), ElementsAreArray(errors));

  fs_ = std::make_unique<FaultyFileSystem>();
  const auto again = ingest({"a", "b"});
  EXPECT_EQ(again[0].files_copied, 0);
  EXPECT_EQ(again[0].format_verdict.safety, Safety::kSafe);
  EXPECT_THAT(files_under(dest("a")), ElementsAre(kDay + "/IMG_0001.JPG", kDay + "/IMG_0002.JPG"));
}

// A folder of the card that cannot be listed and a file whose stat fails
// are each an error and a failure, named by the card's path; the card is
// not safe to format, and only the good file is copied.
TEST_F(CopyFaults, AnUnlistableFolderAndAFileThatCannotBeStatedAreErrorsAndFailures) {
  card_file("GOOD.JPG", pattern_bytes(70000));
  card_file("UNLISTABLE/LOST.JPG", "x");
  card_file("NOSTAT.JPG", "x");
  fs_->fail(generic(on_card("UNLISTABLE")), {.list_error = EIO});
  fs_->fail(generic(on_card("NOSTAT.JPG")), {.stat_error = EIO});
  LogCapture log;
  const auto results = ingest({"a"});
  EXPECT_EQ(summary(results[0]),
            "FAILED (2 errors during verification) copied=1 verified=1 failed=2 copied: GOOD.JPG");
  EXPECT_EQ(results[0].format_verdict.safety, Safety::kNotSafe);
  EXPECT_THAT(log.messages("ERROR"),
              UnorderedElementsAreArray({"Failed to copy " + on_card("UNLISTABLE") +
                                             ": the folder cannot be listed: Input/output error",
                                         "Failed to copy " + on_card("NOSTAT.JPG") +
                                             ": cannot be read: Input/output error"}));
  EXPECT_THAT(log.messages("INFO"),
              Contains("Finished processing CARD. Copied: 1, Skipped: 0, Failed: 2"));
  EXPECT_THAT(files_under(dest("a")), ElementsAre(kDay + "/GOOD.JPG"));
}

// A copy whose own flush fails is not known to be on the disk: it fails in
// its destination alone and leaves neither itself nor its temporary file.
TEST_F(CopyFaults, ACopyWhoseFlushFailsFailsAloneAndLeavesNothingBehind) {
  card_file("IMG_0002.JPG", pattern_bytes(200000), kMarch5 + kSecond);
  card_file("IMG_0001.JPG", pattern_bytes(100000));
  fs_->fail(dest("a").generic_string(), {.finish_error = EIO});
  for (const std::size_t count : {1u, 2u}) {
    SCOPED_TRACE(count);
    const auto names = names_of(count);
    for (const auto& name : names) std::filesystem::remove_all(dest(name));
    std::filesystem::remove_all(dir_ / "data");
    LogCapture log;
    const auto results = ingest(names);
    EXPECT_EQ(summary(results[0]),
              "FAILED (2 errors during verification) copied=0 verified=0 failed=2 copied:");
    EXPECT_EQ(results[0].format_verdict.safety, Safety::kNotSafe);
    std::vector<::testing::Matcher<std::string>> errors;
    for (const auto& name : {"IMG_0002.JPG", "IMG_0001.JPG"}) {
      errors.push_back(AllOf(StartsWith("Failed to copy " + on_card(name) +
                                        ": writing the copy failed: Input/output error: '" +
                                        (dest("a") / kDayFolder / ".tarnlow-").string()),
                             EndsWith(".part'" + suffix("a", count))));
    }
    EXPECT_THAT(log.messages("ERROR"), ElementsAreArray(errors));
    EXPECT_THAT(files_under(dest("a")), IsEmpty());
    if (count == 2) {
      EXPECT_EQ(summary(results[1]),
                "2/2 Files Verified (SHA256) copied=2 verified=2 failed=0 copied: IMG_0002.JPG "
                "IMG_0001.JPG");
    }
  }
}

// A job stopped while a file is half read leaves no temporary copy and
// nothing under the file's real name, in every destination.
TEST_F(CopyFaults, ACancelMidFileLeavesNoTemporaryCopyAndNothingUnderTheRealName) {
  for (const std::size_t count : {1u, 2u}) {
    SCOPED_TRACE(count);
    card_ = dir_ / ("card" + std::to_string(count));
    card_file("CLIP.MOV", pattern_bytes(3 << 20), kMarch5 + kSecond);
    card_file("IMG_0001.JPG", pattern_bytes(1000));
    fs_ = std::make_unique<FaultyFileSystem>();
    fs_->fail(generic(on_card("CLIP.MOV")), {.hold_at = 1 << 20});
    const auto names = names_of(count);
    for (const auto& name : names) std::filesystem::remove_all(dest(name));
    std::filesystem::remove_all(dir_ / "data");
    std::stop_source stop;
    std::vector<CopyResult> results;
    std::thread job([&] { results = ingest(names, std::nullopt, stop.get_token()); });
    const bool held = fs_->wait_until_held();
    stop.request_stop();
    fs_->release_held();
    job.join();
    ASSERT_TRUE(held);
    ASSERT_EQ(results.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_THAT(verification_text(results[i]), StartsWith("FAILED (interrupted"));
      EXPECT_EQ(results[i].files_copied, 0);
      EXPECT_NE(results[i].format_verdict.safety, Safety::kSafe);
      EXPECT_THAT(files_under(dest(names[i])), IsEmpty());
    }
  }
}

// A re-inserted card whose files are all on record is not read at all;
// without the record, each of its files is read once, to compare it with
// its copy. The index's header reads count too.
TEST_F(CopyFaults, AReinsertVouchedForByTheRecordReadsNothingOfTheCard) {
  card_file("IMG_0001.JPG", pattern_bytes(3000));
  card_file("IMG_0002.JPG", pattern_bytes(5000), kMarch5 + kSecond);
  const auto first = ingest({"a"});
  ASSERT_EQ(first[0].files_copied, 2);
  const auto card_read = [&](std::optional<std::filesystem::path> record) {
    const std::uint64_t before = fs_->bytes_read(card_.generic_string());
    LogCapture log;
    const auto results = ingest({"a"}, record);
    EXPECT_EQ(results[0].files_copied, 0);
    EXPECT_THAT(log.messages("ERROR"), IsEmpty());
    return std::pair(fs_->bytes_read(card_.generic_string()) - before,
                     results[0].format_verdict.safety);
  };
  EXPECT_EQ(card_read(std::nullopt), std::pair(std::uint64_t{0}, Safety::kSafe));
  EXPECT_EQ(card_read(std::filesystem::path()), std::pair(std::uint64_t{8000}, Safety::kUnknown));
  // A copy whose time was changed is no duplicate by the record: it is
  // found by its header, read from the card and from the copy (the index's
  // reads), then compared whole, each read once more.
  const auto copy = dest("a") / kDayFolder / "IMG_0001.JPG";
  std::filesystem::last_write_time(
      copy, std::filesystem::last_write_time(copy) + std::chrono::seconds(10));
  const std::uint64_t copy_before = fs_->bytes_read(generic(copy.string()));
  EXPECT_EQ(card_read(std::nullopt), std::pair(std::uint64_t{2 * 3000}, Safety::kSafe));
  EXPECT_EQ(fs_->bytes_read(generic(copy.string())) - copy_before, 2 * 3000u);
}

}  // namespace
}  // namespace tarnlow::engine
