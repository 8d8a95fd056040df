// What a card's ingest records and whether the card may be formatted: a
// file counts only where a copy's content is known equal to it (copied and
// verified, found and hashed, or vouched for by the record of an earlier
// ingest), and the card must hold nothing that is not copied.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/copy_job.h"
#include "engine/internal/copy_hooks.h"
#include "offload/offload_record.h"
#include "offload/verdict.h"
#include "support/expect_ok.h"
#include "support/faulty_mount.h"
#include "support/fixtures.h"
#include "support/log_capture.h"
#include "support/offload_record_checks.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

namespace tarnlow::engine {
namespace {

using offload::CardFile;
using offload::CardOffload;
using offload::CopyState;
using offload::Safety;
using tarnlow::testing::FaultyMount;
using tarnlow::testing::kMarch5;
using tarnlow::testing::kSecond;
using tarnlow::testing::LogCapture;
using tarnlow::testing::put_file;
using tarnlow::testing::read_file;
using tarnlow::testing::TempDir;
using tarnlow::testing::write_file;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Files one second apart: their names and bytes.
const std::vector<std::pair<std::string, std::string>> kCard = {
    {"DCIM/100CANON/IMG_0001.JPG", std::string(3000, 'a')},
    {"DCIM/100CANON/IMG_0002.JPG", std::string(5000, 'b')},
    {"PRIVATE/M4ROOT/CLIP/C0001.MP4", std::string(70000, 'c')},
};

class Offload : public ::testing::Test {
 protected:
  void SetUp() override {
    tarnlow::testing::expect_ok(settings_.set("report_directory", (dir_ / "reports").string()));
    tarnlow::testing::expect_ok(settings_.set("generate_report", false));
    for (std::size_t i = 0; i < kCard.size(); ++i) {
      put_file(card() / kCard[i].first, kCard[i].second,
               kMarch5 + static_cast<std::int64_t>(i) * kSecond);
    }
  }
  std::filesystem::path card() const { return dir_ / "card"; }
  std::filesystem::path dest(const std::string& name) const { return dir_ / name; }
  std::filesystem::path record_file() const { return dir_ / "data" / "offload-record.sqlite"; }

  // The card's file i, same name, size and time, placed in a destination
  // with the given bytes (the card's own by default).
  void already_in(const std::string& name, std::size_t i, std::string bytes = {}) {
    const std::string file = std::filesystem::path(kCard[i].first).filename().string();
    put_file(dest(name) / "earlier" / file, bytes.empty() ? kCard[i].second : bytes,
             kMarch5 + static_cast<std::int64_t>(i) * kSecond);
  }

  std::vector<CopyResult> ingest(const std::vector<std::string>& names, CopyOptions options = {},
                                 const std::filesystem::path& from = {}) {
    if (!hooks_of(options).offload_record) set_hooks(options).offload_record = record_file();
    std::vector<std::string> dests;
    for (const auto& name : names) dests.push_back(dest(name).string());
    return copy_files_to(settings_, (from.empty() ? card() : from).string(), "CARD", dests,
                         options);
  }

  // Options for a card of this volume identity.
  static CopyOptions card_named(std::string identity) {
    CopyOptions options;
    set_hooks(options).card_identity = std::move(identity);
    return options;
  }

  std::map<std::string, offload::KnownCopy> known(const std::string& name) const {
    const auto record = tarnlow::testing::open_record(record_file());
    const auto found = tarnlow::testing::known_under(*record, dest(name));
    return {found.begin(), found.end()};
  }

  tarnlow::testing::ScopedTimeZone utc_{"UTC0"};
  TempDir dir_;
  settings::SettingsManager settings_{
      dir_ / "settings.json",
      settings::default_settings({.macos = false, .home = "/home/test", .base_dir = dir_.path()})};
};

// Two destinations, one holding an equal copy and one a same-name-size-time
// file of other content, and a card with sidecars of no photo or clip on it
// (their media deleted in the camera), not copied: not safe for them; the
// card's file is copied beside the stranger, which is left alone. Once the
// sidecars are gone, the second ingest finds everything confirmed.
TEST_F(Offload, ACardIsSafeOnlyWhenEveryFileHasAConfirmedCopyEverywhereAndNothingElse) {
  put_file(card() / "PRIVATE/M4ROOT/CLIP/C0002M01.XML", "<xml/>", kMarch5);
  put_file(card() / "DCIM/100GOPRO/GOPR0001.THM", "thumb", kMarch5);
  put_file(card() / "DCIM/100CANON/._IMG_0001.JPG", "apple double", kMarch5);  // a computer's
  already_in("a", 0);
  already_in("b", 1, std::string(5000, 'x'));

  tarnlow::testing::expect_ok(settings_.set("generate_report", true));
  LogCapture log;
  const auto results = ingest({"a", "b"});
  tarnlow::testing::expect_ok(settings_.set("generate_report", false));
  ASSERT_THAT(results, SizeIs(2));
  const std::string verdict = "CARD is not safe to format: 2 untracked files (.THM, .XML).";
  EXPECT_THAT(log.messages("INFO"), Contains(verdict));
  for (const CopyResult& result : results) {
    EXPECT_EQ(result.format_verdict.safety, Safety::kNotSafe);
    EXPECT_EQ(result.format_verdict.line, verdict);
  }
  EXPECT_THAT(log.messages("WARNING"),
              ElementsAre((dest("b") / "earlier/IMG_0002.JPG").make_preferred().string() +
                          " has the name, size and time of " +
                          (card() / "DCIM/100CANON/IMG_0002.JPG").make_preferred().string() +
                          " but other content: the card's file has no copy here. [" +
                          dest("b").string() + "]"));
  EXPECT_THAT(log.messages("ERROR"), IsEmpty());
  // Each destination's report says it in its summary, wrapped to the page.
  std::size_t reports = 0;
  for (const auto& report : std::filesystem::directory_iterator(dir_ / "reports")) {
    ++reports;
    std::string text = tarnlow::testing::run_program({"pdftotext", report.path().string(), "-"});
    std::replace(text.begin(), text.end(), '\n', ' ');
    EXPECT_THAT(text, HasSubstr(verdict));
  }
  EXPECT_EQ(reports, 2u);
  // The equal copy found in a was hashed and is now on record; the
  // stranger in b is not.
  const auto in_a = known("a");
  ASSERT_TRUE(in_a.contains((dest("a") / "earlier/IMG_0001.JPG").generic_string()));
  EXPECT_EQ(in_a.size(), 3u);
  EXPECT_EQ(in_a.at((dest("a") / "earlier/IMG_0001.JPG").generic_string()).card_name,
            "IMG_0001.JPG");
  EXPECT_FALSE(known("b").contains((dest("b") / "earlier/IMG_0002.JPG").generic_string()));
  EXPECT_EQ(known("b").size(), 3u);
  EXPECT_EQ(results[1].files_copied, 3);
  EXPECT_EQ(read_file(dest("b") / "earlier/IMG_0002.JPG"), std::string(5000, 'x'));
  const auto beside = dest("b") / "2024/3.5.2024/IMG_0002.JPG";
  EXPECT_EQ(read_file(beside), kCard[1].second);

  std::filesystem::remove(card() / "PRIVATE/M4ROOT/CLIP/C0002M01.XML");
  std::filesystem::remove(card() / "DCIM/100GOPRO/GOPR0001.THM");
  LogCapture again;
  const auto second = ingest({"a", "b"});
  EXPECT_EQ(second[0].format_verdict.safety, Safety::kSafe);
  EXPECT_THAT(again.messages("INFO"),
              Contains("CARD is safe to format: every one of its 3 files has a verified copy in 2 "
                       "destinations."));
  // The card's IMG_0002.JPG is found beside the stranger, not copied again.
  EXPECT_EQ(second[1].files_copied, 0);
  EXPECT_THAT(again.messages("WARNING"), IsEmpty());
}

// A copy that fails its check, and a job stopped half-way: never safe, and
// the record keeps what was finished.
TEST_F(Offload, AFailedFileAndAnInterruptedJobAreCountedAndWhatFinishedIsRecorded) {
  {
    CopyOptions options;
    set_hooks(options).after_copy = [](const std::filesystem::path& copy) {
      if (read_file(copy).size() == 5000) write_file(copy, std::string(5000, 'z'));
    };
    LogCapture log;
    const auto results = ingest({"a"}, options);
    EXPECT_THAT(log.messages("INFO"), Contains("CARD is not safe to format: 1 failed file."));
    EXPECT_EQ(known("a").size(), 2u);
  }
  {
    // Stopped while the second file (newest first) is being copied.
    std::stop_source stop;
    int copies = 0;
    CopyOptions options;
    options.cancel = stop.get_token();
    set_hooks(options).after_copy = [&](const std::filesystem::path&) {
      if (++copies == 2) stop.request_stop();
    };
    LogCapture log;
    ingest({"b"}, options);
    EXPECT_THAT(log.messages("INFO"), Contains("CARD is not safe to format: 2 files not reached."));
    const auto in_b = known("b");
    ASSERT_EQ(in_b.size(), 1u);
    EXPECT_EQ(in_b.begin()->second.card_name, "C0001.MP4");
  }
}

// A record that cannot be used costs one ERROR line and never the ingest
// or the damaged file; the verdict is then unknown, never safe.
TEST_F(Offload, ADamagedOrUnwritableRecordLeavesTheIngestWholeAndTheVerdictUnknown) {
  write_file(dir_ / "blocker", "a file where a folder should be");
  const std::string damaged(4096, '\x5a');
  write_file(dir_ / "damaged.sqlite", damaged);
  // A database, but not one of ours: its table has none of the columns.
  int made = -1;
  tarnlow::testing::run_program(
      {"python3", "-c",
       "import sqlite3,sys; sqlite3.connect(sys.argv[1]).execute('CREATE TABLE known_copies(x)')",
       (dir_ / "foreign.sqlite").string()},
      &made);
  ASSERT_EQ(made, 0);
  struct Case {
    const char* name;
    std::filesystem::path file;
    std::vector<std::string> dests;
  };
  for (const Case& c : {Case{"damaged", dir_ / "damaged.sqlite", {"d1"}},
                        Case{"unwritable", dir_ / "blocker" / "offload-record.sqlite", {"u1"}},
                        Case{"foreign", dir_ / "foreign.sqlite", {"f1", "f2"}}}) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    CopyOptions options;
    set_hooks(options).offload_record = c.file;
    const auto results = ingest(c.dests, options);
    EXPECT_THAT(log.messages("ERROR"), SizeIs(1));
    EXPECT_THAT(log.messages("ERROR"), ElementsAre(HasSubstr("The offload record " +
                                                             c.file.string() + " cannot be used")));
    ASSERT_EQ(results.size(), c.dests.size());
    for (const CopyResult& result : results) {
      EXPECT_EQ(result.files_copied, 3);
      EXPECT_EQ(result.outcome, JobOutcome::kVerified);
      EXPECT_EQ(result.format_verdict.safety, Safety::kUnknown);
    }
    EXPECT_THAT(log.messages("INFO"),
                Contains("Whether CARD is safe to format is unknown: the offload record could "
                         "not be kept."));
  }
  EXPECT_EQ(read_file(dir_ / "damaged.sqlite"), damaged);
}

// A re-inserted card whose files are all on record: its duplicates are
// confirmed without reading the card or the copies. Without the record,
// each is read once to compare it.
TEST_F(Offload, AReinsertVouchedForByTheRecordReadsNothing) {
  TARNLOW_REQUIRE_FUSE();
  ingest({"a"}, card_named("CARD-1"));
  const auto whole_reads = [&](std::optional<std::filesystem::path> record) {
    const auto reads = dir_ / "reads.log";
    std::filesystem::remove(reads);
    tarnlow::testing::set_env("TARNLOW_FAULTY_FS_READS", reads.string().c_str());
    const auto mounted = dir_ / "mounted";
    std::vector<CopyResult> results;
    {
      FaultyMount mount(TARNLOW_FAULTY_FS, card(), mounted);
      tarnlow::testing::set_env("TARNLOW_FAULTY_FS_READS", nullptr);
      CopyOptions options = card_named("CARD-1");
      set_hooks(options).offload_record = record;
      LogCapture log;
      results = ingest({"a"}, options, mounted);
      EXPECT_EQ(results[0].files_copied, 0);
      EXPECT_THAT(log.messages("ERROR"), IsEmpty());
    }
    int whole = 0;
    // No log at all when nothing was opened.
    std::istringstream lines(std::filesystem::exists(reads) ? read_file(reads) : "");
    std::string path;
    for (std::uintmax_t bytes = 0; lines >> path >> bytes;) {
      if (bytes > 0 && bytes == std::filesystem::file_size(card() / path.substr(1))) ++whole;
    }
    return std::pair(whole, results[0].format_verdict.safety);
  };
  EXPECT_EQ(whole_reads(record_file()), std::pair(0, Safety::kSafe));
  // Without a record, the card's three files are each read once to be
  // compared with their copies (and the verdict cannot be kept).
  EXPECT_EQ(whole_reads(std::filesystem::path()), std::pair(3, Safety::kUnknown));
}

}  // namespace
}  // namespace tarnlow::engine
