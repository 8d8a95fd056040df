// "Safe to format" only where it is true: after every ingest below, each
// file of the card has a copy of its very bytes in every destination
// whenever the verdict says safe, whatever the record remembers of other
// cards, other files of the same name, or copies changed since.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ascmhl/history.h"
#include "engine/copy_job.h"
#include "engine/file_walk.h"
#include "engine/internal/copy_hooks.h"
#include "offload/offload_record.h"
#include "offload/verdict.h"
#include "support/ascmhl_reference.h"
#include "support/expect_ok.h"
#include "support/fixtures.h"
#include "support/log_capture.h"
#include "support/offload_record_checks.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

namespace tarnlow::engine {
namespace {

using offload::Safety;
using tarnlow::testing::expect_ok;
using tarnlow::testing::kMakesLinks;
using tarnlow::testing::kMarch5;
using tarnlow::testing::kSecond;
using tarnlow::testing::LogCapture;
using tarnlow::testing::put_file;
using tarnlow::testing::read_file;
using tarnlow::testing::TempDir;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The contents of every file under folder.
std::multiset<std::string> contents_under(const std::filesystem::path& folder) {
  std::multiset<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) found.insert(read_file(entry.path()));
  }
  return found;
}

class SafeToFormat : public ::testing::Test {
 public:
  void SetUp() override {
    expect_ok(settings_.set("report_directory", (dir_ / "reports").string()));
    expect_ok(settings_.set("generate_report", false));
  }

  std::filesystem::path card(const std::string& name = "card") const { return dir_ / name; }
  std::filesystem::path dest(const std::string& name = "dest") const { return dir_ / name; }

  std::vector<CopyResult> ingest(const std::filesystem::path& from, const std::string& identity,
                                 const std::vector<std::string>& dests = {"dest"},
                                 CopyOptions options = {}) {
    set_hooks(options).offload_record = dir_ / "data" / "offload-record.sqlite";
    set_hooks(options).card_identity = identity;
    std::vector<std::string> folders;
    for (const auto& name : dests) folders.push_back(dest(name).string());
    return copy_files_to(settings_, from.string(), "EOS_DIGITAL", folders, options);
  }

  // What "safe" promises: every file of the card has its bytes in the
  // destination.
  void expect_every_file_copied(const std::filesystem::path& from,
                                const std::filesystem::path& to) const {
    const auto copies = contents_under(to);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(from)) {
      if (!entry.is_regular_file()) continue;
      EXPECT_TRUE(copies.contains(read_file(entry.path())))
          << entry.path() << " has no copy of its bytes under " << to;
    }
  }

  tarnlow::testing::ScopedTimeZone utc_{"UTC0"};
  TempDir dir_;
  settings::SettingsManager settings_{
      dir_ / "settings.json",
      settings::default_settings({.macos = false, .home = "/home/test", .base_dir = dir_.path()})};
};

// The record vouches only for the same card's same file, unchanged, and
// for a copy unchanged since: each case below was once "safe" with a file
// of the card in no destination.
TEST_F(SafeToFormat, TheRecordVouchesOnlyForTheSameCardsSameFileAndAnUnchangedCopy) {
  struct Case {
    const char* name;
    // Between the first ingest of card "card" (identity "A") and the next:
    // which card goes in, with what identity, after what change.
    std::function<std::filesystem::path(SafeToFormat&)> then;
    std::string identity;
  };
  const std::vector<Case> cases = {
      {"a second body's card: same label, path, size and time, other bytes",
       [](SafeToFormat& t) {
         put_file(t.card("other") / "DCIM/100MSDCF/DSC00001.ARW", std::string(4000, 'B'), kMarch5);
         return t.card("other");
       },
       "B"},
      {"the same card, its file rewritten and its time put back",
       [](SafeToFormat& t) {
         put_file(t.card() / "DCIM/100MSDCF/DSC00001.ARW", std::string(4000, 'C'), kMarch5);
         return t.card();
       },
       "A"},
      {"the copy rewritten in place and its time put back",
       [](SafeToFormat& t) {
         for (const auto& entry : std::filesystem::recursive_directory_iterator(t.dest())) {
           if (entry.path().filename() == "DSC00001.ARW") {
             put_file(entry.path(), std::string(4000, 'D'), kMarch5);
           }
         }
         return t.card();
       },
       "A"},
      {"a card without an identity", [](SafeToFormat& t) { return t.card(); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(card());
    std::filesystem::remove_all(card("other"));
    std::filesystem::remove_all(dest());
    std::filesystem::remove_all(dir_ / "data");
    put_file(card() / "DCIM/100MSDCF/DSC00001.ARW", std::string(4000, 'A'), kMarch5);
    ASSERT_EQ(ingest(card(), "A")[0].format_verdict.safety, Safety::kSafe);

    const std::filesystem::path next = c.then(*this);
    LogCapture log;
    const auto results = ingest(next, c.identity);
    // Read and compared, not vouched for: either found equal or copied.
    EXPECT_THAT(log.messages("INFO"),
                Contains(HasSubstr("Skipping DSC00001.ARW (Duplicate found at")));
    if (results[0].format_verdict.safety == Safety::kSafe) expect_every_file_copied(next, dest());
    EXPECT_EQ(results[0].format_verdict.safety, Safety::kSafe) << results[0].format_verdict.line;
  }
}

// A counter that rolled over: two files of one name, size and time in two
// folders of one card, other bytes. Each gets its own copy at the first
// insertion, and the second insertion vouches for each by its own path.
TEST_F(SafeToFormat, TwoFilesOfOneNameSizeAndTimeOnOneCardEachHaveTheirOwnCopy) {
  put_file(card() / "DCIM/100CANON/IMG_0001.JPG", std::string(3000, '1'), kMarch5);
  put_file(card() / "DCIM/101CANON/IMG_0001.JPG", std::string(3000, '2'), kMarch5);
  for (int insertion = 1; insertion <= 2; ++insertion) {
    SCOPED_TRACE(insertion);
    LogCapture log;
    const auto results = ingest(card(), "CARD-1");
    EXPECT_EQ(results[0].format_verdict.line,
              "EOS_DIGITAL is safe to format: every one of its 2 files has a verified copy in 1 "
              "destination.");
    expect_every_file_copied(card(), dest());
    EXPECT_EQ(results[0].files_copied, insertion == 1 ? 2 : 0);
  }
  EXPECT_EQ(contents_under(dest()).size(), 2u);

  // Twins (one content under both names): the second is found equal to the
  // first's new copy, which stays on record as it stands on the disk, so
  // that the record vouches for it next time.
  put_file(card("twins") / "DCIM/100CANON/IMG_0001.JPG", "twin", kMarch5);
  put_file(card("twins") / "DCIM/101CANON/IMG_0001.JPG", "twin", kMarch5);
  ASSERT_EQ(ingest(card("twins"), "TWINS", {"twins-dest"})[0].format_verdict.safety, Safety::kSafe);
  const auto record = tarnlow::testing::open_record(dir_ / "data" / "offload-record.sqlite");
  const auto known = tarnlow::testing::known_under(*record, dest("twins-dest"));
  ASSERT_EQ(known.size(), 1u);
  for (const auto& [path, copy] : known) {
    FileInfo now;
    ASSERT_TRUE(stat_file(path, &now));
    EXPECT_EQ(copy.ctime_ns, now.ctime_ns) << path;
    EXPECT_EQ(copy.card_volume, "TWINS");
  }
}

// A file whose existing copy holds other bytes: the "rename" policy copies
// it beside that file (left alone), "skip" leaves it without a copy and the
// verdict says so.
TEST_F(SafeToFormat, AFileWhoseExistingCopyDiffersIsCopiedUnderTheCollisionPolicy) {
  for (const std::string policy : {"rename", "overwrite", "skip"}) {
    SCOPED_TRACE(policy);
    std::filesystem::remove_all(dest());
    std::filesystem::remove_all(dir_ / "data");
    expect_ok(settings_.set("conflict_policy", policy));
    put_file(card() / "DCIM/100MSDCF/DSC00001.ARW", std::string(4000, 'A'), kMarch5);
    const auto stranger = dest() / "2024/3.5.2024/DSC00001.ARW";
    put_file(stranger, std::string(4000, 'Z'), kMarch5);
    LogCapture log;
    const auto results = ingest(card(), "A");
    EXPECT_THAT(log.messages("WARNING"), ElementsAre(HasSubstr("has the name, size and time of")));
    EXPECT_EQ(read_file(stranger), std::string(4000, 'Z'));
    if (policy == "skip") {
      EXPECT_EQ(results[0].format_verdict.line,
                "EOS_DIGITAL is not safe to format: 1 file whose existing copy differs.");
      EXPECT_EQ(results[0].files_copied, 0);
    } else {
      EXPECT_EQ(results[0].format_verdict.safety, Safety::kSafe);
      EXPECT_EQ(results[0].files_copied, 1);
      EXPECT_EQ(read_file(dest() / "2024/3.5.2024/DSC00001_1709640000.ARW"),
                std::string(4000, 'A'));
    }
  }
}

// Destinations that cannot hold the card's copies: never "safe", and the
// card still gets its word.
TEST_F(SafeToFormat, NestedOrOverlappingDestinationsAreRefusedWithAVerdict) {
  put_file(card() / "DCIM/100CANON/IMG_0001.JPG", std::string(3000, '1'), kMarch5);
  {
    SCOPED_TRACE("one destination inside another");
    LogCapture log;
    const auto results = ingest(card(), "A", {"dest", "dest/sub"});
    EXPECT_THAT(
        log.messages("ERROR"),
        ElementsAre("Destination " + dest("dest/sub").string() + " lies inside " + dest().string() +
                    ", another destination of this card: nothing is copied there."));
    EXPECT_EQ(results[0].format_verdict.line,
              "EOS_DIGITAL is not safe to format: 1 destination could not be used.");
    EXPECT_FALSE(std::filesystem::exists(dest("dest/sub")));
  }
  {
    SCOPED_TRACE("every destination on the card");
    LogCapture log;
    const auto results = ingest(card(), "A", {"card/backup"});
    EXPECT_THAT(log.messages("INFO"),
                Contains("EOS_DIGITAL is not safe to format: 1 destination could not be used."));
    EXPECT_EQ(results[0].format_verdict.safety, Safety::kNotSafe);
  }
}

// What the card holds beyond what was copied: a file named like a
// temporary copy of ours, and files that appear while the ingest runs.
TEST_F(SafeToFormat, FilesTheIngestDidNotCopyKeepTheCardFromBeingSafe) {
  put_file(card() / "DCIM/100CANON/IMG_0001.JPG", std::string(3000, '1'), kMarch5);
  put_file(card() / "DCIM/100CANON/IMG_0002.JPG", std::string(3000, '2'), kMarch5 + kSecond);
  {
    SCOPED_TRACE("files appearing during the ingest");
    CopyOptions options;
    int copies = 0;
    set_hooks(options).after_copy = [&](const std::filesystem::path&) {
      if (++copies == 1) {
        put_file(card() / "DCIM/100CANON/IMG_0003.JPG", "new", kMarch5);
        put_file(card() / "DCIM/101CANON/IMG_0004.JPG", "new too", kMarch5);
      }
    };
    const auto results = ingest(card(), "A", {"dest"}, options);
    EXPECT_EQ(results[0].format_verdict.line,
              "EOS_DIGITAL is not safe to format: 2 files appeared on the card during the "
              "ingest.");
  }
  {
    SCOPED_TRACE("the next ingest copies them");
    EXPECT_EQ(ingest(card(), "A")[0].format_verdict.safety, Safety::kSafe);
  }
  if (kMakesLinks) {
    SCOPED_TRACE("a link out of the card is not the card's, and no file that appeared");
    put_file(dir_ / "elsewhere.JPG", "not on the card", kMarch5);
    std::filesystem::create_symlink(dir_ / "elsewhere.JPG", card() / "DCIM/100CANON/LINK.JPG");
    EXPECT_EQ(ingest(card(), "A")[0].format_verdict.safety, Safety::kSafe);
  }
  {
    SCOPED_TRACE("a file named like a temporary copy");
    put_file(card() / "DCIM/100CANON/.tarnlow-IMG_0005.JPG.part", "mine", kMarch5);
    EXPECT_EQ(ingest(card(), "A")[0].format_verdict.line,
              "EOS_DIGITAL is not safe to format: 1 untracked file (.PART).");
  }
}

// The generations of a destination's history, whole.
std::string generations_under(const std::filesystem::path& dest) {
  std::string text;
  if (!std::filesystem::exists(dest / "ascmhl")) return text;
  for (const auto& entry : std::filesystem::directory_iterator(dest / "ascmhl")) {
    if (entry.path().extension() == ".mhl") text += read_file(entry.path());
  }
  return text;
}

// With manifests on, a copy that no manifest lists is not yet what the
// card can be formatted for: a name XML cannot hold is left out of the
// generation (which stays readable), said in an ERROR line and in the
// verdict; a manifest that cannot be written at all says so too.
TEST_F(SafeToFormat, ACopyNoManifestListsKeepsTheCardFromBeingSafe) {
  TARNLOW_SKIP_ON_WINDOWS("Windows names hold no control characters");
  expect_ok(settings_.set("write_ascmhl", true));
  const std::string day = "2024/3.5.2024/";
  struct Case {
    const char* what;
    std::string name;  // of the card's second file
    bool plant_link;   // the destination's ascmhl folder a link out of it
    std::string verdict;
    std::string error;  // a line of the ERROR log
  };
  const Case cases[] = {
      {"a carriage return, written so that it comes back", "IMG\r0002.JPG", false,
       "EOS_DIGITAL is safe to format: every one of its 2 files has a verified copy in 1 "
       "destination.",
       ""},
      {"a control character",
       "IMG\x07"
       "0002.JPG",
       false, "EOS_DIGITAL is not safe to format: 1 file left out of the ASC MHL manifest.",
       "Left out of the ASC MHL manifest: " + day +
           "IMG\\x070002.JPG (a name XML cannot hold: a control character or bytes that are not "
           "UTF-8)"},
      {"bytes that are not UTF-8",
       "IMG\xff"
       "0002.JPG",
       false, "EOS_DIGITAL is not safe to format: 1 file left out of the ASC MHL manifest.", ""},
      {"no manifest written at all", "IMG_0002.JPG", true,
       "EOS_DIGITAL is not safe to format: the ASC MHL manifest of 1 destination could not be "
       "written.",
       ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "card" + std::to_string(++n);
    put_file(card(name) / "DCIM/100CANON/IMG_0001.JPG", "first " + name, kMarch5);
    put_file(card(name) / "DCIM/100CANON" / c.name, "second " + name, kMarch5 + kSecond);
    const std::string into = "dest" + std::to_string(n);
    const std::filesystem::path to = dest(into);
    const std::filesystem::path elsewhere = dir_ / ("elsewhere" + name);
    if (c.plant_link) {
      std::filesystem::create_directories(to);
      std::filesystem::create_directories(elsewhere);
      std::filesystem::create_directory_symlink(elsewhere, to / "ascmhl");
    }
    LogCapture log;
    const auto results = ingest(card(name), name, {into});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].files_copied, 2);
    EXPECT_EQ(results[0].format_verdict.line, c.verdict);
    EXPECT_THAT(log.messages("INFO"), Contains(c.verdict));
    if (!c.error.empty()) {
      EXPECT_THAT(log.messages("ERROR"), Contains(c.error));
    }
    expect_every_file_copied(card(name), to);
    if (c.plant_link) {
      EXPECT_TRUE(std::filesystem::is_empty(elsewhere));  // nothing written through the link
      EXPECT_THAT(log.messages("ERROR"), Contains(HasSubstr("is a symbolic link")));
      // The link gone, the card again: its copies go into the manifest that
      // could not be written, and then it is safe.
      std::filesystem::remove(to / "ascmhl");
      const auto again = ingest(card(name), name, {into});
      ASSERT_EQ(again.size(), 1u);
      EXPECT_EQ(again[0].duplicate_sources.size(), 2u);
      EXPECT_EQ(again[0].format_verdict.safety, Safety::kSafe) << again[0].format_verdict.line;
      const std::string generations = generations_under(to);
      EXPECT_THAT(generations, HasSubstr(">" + day + "IMG_0001.JPG</path>"));
      EXPECT_THAT(generations, HasSubstr(">" + day + "IMG_0002.JPG</path>"));
      continue;
    }
    const std::string generations = generations_under(to);
    EXPECT_THAT(generations, HasSubstr(">" + day + "IMG_0001.JPG</path>"));
    // The card again: its copies are there, the one no manifest lists too,
    // and it is no safer for that.
    const auto again = ingest(card(name), name, {into});
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].duplicate_sources.size(), 2u);
    EXPECT_EQ(again[0].format_verdict.line, c.verdict);
    if (c.verdict.find(" is safe") != std::string::npos) {
      EXPECT_THAT(generations, HasSubstr(">" + day + "IMG&#13;0002.JPG</path>"));
    } else {
      EXPECT_THAT(generations, Not(HasSubstr("0002.JPG")));
      EXPECT_THAT(log.messages("INFO"), Contains(HasSubstr("ASC MHL manifest saved to: ")));
    }
  }
}

// A path of an ASC MHL history keeps its first content for good (the
// reference tool checks each file against its first original, and marks
// any other content failed): with manifests on, the overwrite policy keeps
// a file the history lists and renames the card's, so that the history
// still matches what the destination holds; a file no history lists is
// still replaced.
TEST_F(SafeToFormat, OverwriteKeepsAFileTheManifestListsSoTheHistoryStillMatches) {
  TARNLOW_REQUIRE_AVAILABLE(tarnlow::testing::ascmhl_reference_missing());
  expect_ok(settings_.set("write_ascmhl", true));
  expect_ok(settings_.set("conflict_policy", "overwrite"));
  const std::string photo = "2024/3.5.2024/IMG_0001.JPG";
  put_file(card("first") / "DCIM/100CANON/IMG_0001.JPG", std::string(3000, '1'), kMarch5);
  ASSERT_EQ(ingest(card("first"), "A")[0].format_verdict.safety, Safety::kSafe);
  // Placed before manifests were on: no history lists it.
  put_file(dest() / "2024/3.5.2024/IMG_0002.JPG", "placed by hand", kMarch5);

  put_file(card("second") / "DCIM/100CANON/IMG_0001.JPG", std::string(4000, '2'), kMarch5);
  put_file(card("second") / "DCIM/100CANON/IMG_0002.JPG", "the card's", kMarch5 + kSecond);
  LogCapture log;
  const auto results = ingest(card("second"), "B");
  EXPECT_EQ(results[0].format_verdict.safety, Safety::kSafe) << results[0].format_verdict.line;
  EXPECT_EQ(read_file(dest() / photo), std::string(3000, '1'));               // kept
  EXPECT_EQ(read_file(dest() / "2024/3.5.2024/IMG_0002.JPG"), "the card's");  // replaced
  expect_every_file_copied(card("second"), dest());
  EXPECT_THAT(log.messages("INFO"),
              Contains("Conflict policy 'overwrite' active: IMG_0001.JPG is listed in the "
                       "destination's ASC MHL history, so it is kept and the card's file is "
                       "renamed"));
  // One original per path in all the history.
  const std::string generations = generations_under(dest());
  std::size_t listed = 0;
  for (std::size_t at = 0;
       (at = generations.find(">" + photo + "</path>", at)) != std::string::npos; ++at) {
    ++listed;
  }
  EXPECT_EQ(listed, 1u) << generations;

  int status = -1;
  std::string said =
      tarnlow::testing::run_program(tarnlow::testing::ascmhl_verify_command(dest()), &status, true);
  EXPECT_EQ(status, 0) << said;

  // A file only the day folder's own history lists (a DIT sealed it) is
  // kept too.
  put_file(dest() / "2024/3.5.2024/IMG_0005.JPG", "sealed by the DIT", kMarch5);
  said =
      tarnlow::testing::run_program({(tarnlow::testing::ascmhl_reference() / "run-ascmhl").string(),
                                     "create", (dest() / "2024/3.5.2024").string()},
                                    &status, true);
  ASSERT_EQ(status, 0) << said;
  put_file(card("third") / "DCIM/100CANON/IMG_0005.JPG", "another photo", kMarch5);
  EXPECT_EQ(ingest(card("third"), "C")[0].format_verdict.safety, Safety::kSafe);
  EXPECT_EQ(read_file(dest() / "2024/3.5.2024/IMG_0005.JPG"), "sealed by the DIT");
  said =
      tarnlow::testing::run_program(tarnlow::testing::ascmhl_verify_command(dest()), &status, true);
  EXPECT_EQ(status, 0) << said;
}

// Only a chained generation read whole vouches for a copy: one the chain
// does not list is no manifest of it (the copy goes into a new one), and a
// history that cannot be read keeps the card from being safe.
TEST_F(SafeToFormat, OnlyAHistoryThatCanBeReadListsACopy) {
  const std::string photo = "2024/3.5.2024/IMG_0001.JPG";
  put_file(card() / "DCIM/100CANON/IMG_0001.JPG", "a photo", kMarch5);
  ASSERT_EQ(ingest(card(), "A")[0].format_verdict.safety, Safety::kSafe);  // manifests off
  expect_ok(settings_.set("write_ascmhl", true));
  std::filesystem::create_directories(dest() / "ascmhl");
  tarnlow::testing::write_file(
      dest() / "ascmhl/0001_x_2024-03-05_120000Z.mhl",
      "<hashlist><hashes><hash><path size=\"7\">" + photo +
          "</path><xxh128>00000000000000000000000000000000</xxh128></hash></hashes>"
          "</hashlist>");
  auto results = ingest(card(), "A");
  EXPECT_EQ(results[0].format_verdict.safety, Safety::kSafe) << results[0].format_verdict.line;
  const std::vector<tarnlow::ascmhl::ChainEntry> chain = tarnlow::ascmhl::read_chain(dest());
  ASSERT_EQ(chain.size(), 1u);
  EXPECT_THAT(read_file(dest() / "ascmhl" / chain[0].path), HasSubstr(">" + photo + "</path>"));

  // The chained generation damaged: the copy's listing cannot be told.
  tarnlow::testing::write_file(dest() / "ascmhl" / chain[0].path, "not xml at all");
  LogCapture log;
  results = ingest(card(), "A");
  EXPECT_EQ(results[0].format_verdict.safety, Safety::kNotSafe) << results[0].format_verdict.line;
  EXPECT_THAT(log.messages("ERROR"),
              Contains(HasSubstr("Not in any ASC MHL manifest: the copy of ")));
}

// A HEIF photo under an extension that is not tracked: the verdict says
// which extension to track, and once it is tracked the card is safe.
TEST_F(SafeToFormat, AnUntrackedHeifPhotoSaysWhichExtensionToTrack) {
  TARNLOW_REQUIRE_MEDIA(media);
  expect_ok(settings_.set("media_extensions", {".jpg", ".cr3", ".heic"}));
  put_file(card() / "DCIM/100CANON/IMG_0001.JPG", tarnlow::testing::tiny_jpeg(), kMarch5);
  std::filesystem::create_directories(card() / "DCIM/100CANON");
  std::filesystem::copy_file(media / "heic/exiv2__Canon.HIF",
                             card() / "DCIM/100CANON/IMG_0002.HIF");
  put_file(card() / "DCIM/100CANON/IMG_0002.XMP", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>",
           kMarch5);
  LogCapture log;
  const auto results = ingest(card(), "A");
  const std::string verdict =
      "EOS_DIGITAL is not safe to format: 1 HEIF photo (.HIF) is not tracked: add .hif under "
      "Settings, 1 untracked file (.XMP).";
  EXPECT_EQ(results[0].format_verdict.line, verdict);
  EXPECT_THAT(log.messages("INFO"), Contains(verdict));
  // The record keeps the kind with the card's untracked file alone.
  const std::string rows = tarnlow::testing::run_program(
      {"python3", "-c",
       "import sqlite3, sys\n"
       "for path, kind in sqlite3.connect(sys.argv[1]).execute(\n"
       "    'SELECT path, media_kind FROM card_files ORDER BY path'):\n"
       "  print(path + '=' + kind)",
       (dir_ / "data" / "offload-record.sqlite").string()});
  EXPECT_EQ(rows,
            "DCIM/100CANON/IMG_0001.JPG=\n"
            "DCIM/100CANON/IMG_0002.HIF=heif\n"
            "DCIM/100CANON/IMG_0002.XMP=\n");

  // As the verdict says: .hif tracked (and the sidecar gone), nothing is left.
  expect_ok(settings_.set("media_extensions", {".jpg", ".cr3", ".heic", ".hif"}));
  std::filesystem::remove(card() / "DCIM/100CANON/IMG_0002.XMP");
  const auto again = ingest(card(), "A");
  EXPECT_EQ(again[0].format_verdict.safety, Safety::kSafe) << again[0].format_verdict.line;
  expect_every_file_copied(card(), dest());
}

}  // namespace
}  // namespace tarnlow::engine
