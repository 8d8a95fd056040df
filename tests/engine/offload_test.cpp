// What a card's ingest records and whether the card may be formatted: a
// file counts only where a copy's content is known equal to it (copied and
// verified, found and hashed, or vouched for by the record of an earlier
// ingest), and the card must hold nothing that is not copied.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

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
    const offload::OffloadRecord record(record_file());
    const auto found = record.known_under(dest(name));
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

// A record file made by another program from sql: a record as an older
// Tarnlow left it.
void make_record(const std::filesystem::path& file, const std::string& sql) {
  int made = -1;
  tarnlow::testing::run_program({"python3", "-c",
                                 "import sqlite3, sys\n"
                                 "db = sqlite3.connect(sys.argv[1])\n"
                                 "db.executescript(sys.argv[2])\n"
                                 "db.commit()\n",
                                 file.string(), sql},
                                &made);
  ASSERT_EQ(made, 0);
}

// A card of copied files, all in one destination folder.
CardOffload card_of(int files, const std::string& folder) {
  CardOffload card;
  card.label = "CARD";
  card.destinations = {folder};
  card.usable = {true};
  for (int i = 0; i < files; ++i) {
    CardFile f;
    f.path = "DCIM/100CARD/IMG_" + std::to_string(i) + ".JPG";
    f.size = 1000 + static_cast<std::uint64_t>(i);
    f.sha256 = std::string(64, 'a');
    f.xxh128 = std::to_string(i);
    f.copies.push_back({.state = CopyState::kCopied,
                        .path = folder + "/2024/3.5.2024/IMG_" + std::to_string(i) + ".JPG",
                        .size = f.size,
                        .mtime_ns = i});
    card.files.push_back(std::move(f));
  }
  return card;
}

// Every file of card_of(files, folder) is on record under folder, as it was
// added; or none of them.
void expect_whole(const offload::OffloadRecord& record, const std::string& folder, int files) {
  SCOPED_TRACE(folder);
  EXPECT_EQ(record.vouchers_under(folder).size(), static_cast<std::size_t>(files));
  const auto known = record.known_under(folder);
  ASSERT_EQ(known.size(), static_cast<std::size_t>(files));
  if (files == 0) return;
  const std::string last = std::to_string(files - 1);
  const auto found = known.find(folder + "/2024/3.5.2024/IMG_" + last + ".JPG");
  ASSERT_NE(found, known.end());
  EXPECT_EQ(found->second.size, 1000u + static_cast<std::uint64_t>(files - 1));
  EXPECT_EQ(found->second.xxh128, last);
  EXPECT_EQ(found->second.card_name, "IMG_" + last + ".JPG");
}

// A card's rows written out part-way (flushed) are all there after the
// commit, and none of them after a roll-back.
TEST(OffloadRecordFile, RowsFlushedPartWayAreCommittedOrRolledBackWhole) {
  TempDir dir;
  const auto file = dir / "record.sqlite";
  // Several times the record's page cache, flushed twice on the way.
  const CardOffload kept = card_of(3000, "/kept");
  const CardOffload dropped = card_of(3000, "/dropped");
  {
    offload::OffloadRecord record(file);
    record.begin(kept);
    for (std::size_t i = 0; i < kept.files.size(); ++i) {
      record.add_file(kept.files[i]);
      if (i % 1000 == 999) record.flush();
    }
    record.commit(kept, "kept");
    record.begin(dropped);
    for (std::size_t i = 0; i < dropped.files.size(); ++i) {
      record.add_file(dropped.files[i]);
      if (i % 1000 == 999) record.flush();
    }
    record.roll_back();
  }
  const offload::OffloadRecord reopened(file);
  EXPECT_EQ(reopened.vouchers_under("/kept").size(), 3000u);
  EXPECT_TRUE(reopened.vouchers_under("/dropped").empty());
  const auto known = reopened.known_under("/kept");
  const auto last = known.find("/kept/2024/3.5.2024/IMG_2999.JPG");
  ASSERT_NE(last, known.end());
  EXPECT_EQ(last->second.size, 3999u);
  EXPECT_EQ(last->second.xxh128, "2999");
  EXPECT_EQ(last->second.card_name, "IMG_2999.JPG");
}

enum class Ending { kCommitted, kRolledBack, kDestroyed };

// Two programs' jobs on one record, their steps taken in turn: A begins,
// both add and flush their files alternately, A commits while B's job is
// still open, then B ends as told. Neither job waits for the other. What
// a reader sees on the way: nothing of a job before its commit.
void two_jobs_at_once(const std::filesystem::path& file, Ending b_ends) {
  const CardOffload a_card = card_of(3000, "/a");
  const CardOffload b_card = card_of(3000, "/b");
  offload::OffloadRecord a(file);
  auto b = std::make_optional<offload::OffloadRecord>(file);
  a.begin(a_card);
  b->begin(b_card);
  for (std::size_t i = 0; i < 3000; ++i) {
    a.add_file(a_card.files[i]);
    b->add_file(b_card.files[i]);
    if (i % 1000 == 999) {
      a.flush();
      b->flush();
    }
    if (i == 2000) {
      const offload::OffloadRecord reader(file);
      expect_whole(reader, "/a", 0);
      expect_whole(reader, "/b", 0);
    }
  }
  a.commit(a_card, "a");
  {
    const offload::OffloadRecord reader(file);
    expect_whole(reader, "/a", 3000);
    expect_whole(reader, "/b", 0);
  }
  switch (b_ends) {
    case Ending::kCommitted:
      b->commit(b_card, "b");
      break;
    case Ending::kRolledBack:
      b->roll_back();
      break;
    case Ending::kDestroyed:
      break;
  }
  b.reset();
  const offload::OffloadRecord reopened(file);
  expect_whole(reopened, "/a", 3000);
  expect_whole(reopened, "/b", b_ends == Ending::kCommitted ? 3000 : 0);
}

// Two programs (the window and the console, two users) ingesting a card
// each into one record: both get their verdict, each card's record stands
// whole or, ended without a verdict, not at all.
TEST(OffloadRecordFile, TwoJobsAtOnceOnOneRecordEachStandWholeOrNotAtAll) {
  TempDir dir;
  for (const auto& [name, ending] :
       {std::pair("committed", Ending::kCommitted), std::pair("rolled back", Ending::kRolledBack),
        std::pair("destroyed before its commit", Ending::kDestroyed)}) {
    SCOPED_TRACE(name);
    two_jobs_at_once(dir / (std::string(name) + ".sqlite"), ending);
  }
}

#ifdef _WIN32
TEST(OffloadRecordFile, AJobKilledHalfWayLeavesNothingAReaderTakes) {
  GTEST_SKIP() << "skipped on Windows: the second program is a fork()ed child";
}
#else
// One byte from fd within 30 s: whether it is `expected`.
bool told(int fd, char expected) {
  pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
  char byte = 0;
  return ::poll(&ready, 1, 30000) == 1 && ::read(fd, &byte, 1) == 1 && byte == expected;
}

// A program killed half-way through its card, its rows written in part,
// while another program's job goes on beside it: the other's commit and
// every reader take nothing of the dead one's.
TEST(OffloadRecordFile, AJobKilledHalfWayLeavesNothingAReaderTakes) {
  TempDir dir;
  const auto file = dir / "record.sqlite";
  const CardOffload a_card = card_of(3000, "/a");
  const CardOffload killed_card = card_of(3000, "/killed");
  int to_child[2];
  int to_parent[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(to_parent), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Its own record, opened once the parent's job is under way.
    char answer = 'x';
    if (told(to_child[0], 'g')) {
      try {
        offload::OffloadRecord record(file);
        record.begin(killed_card);
        for (std::size_t i = 0; i < killed_card.files.size(); ++i) {
          record.add_file(killed_card.files[i]);
          if (i % 1000 == 999) record.flush();
        }
        answer = 'r';
        (void)!::write(to_parent[1], &answer, 1);
        for (;;) ::pause();
      } catch (...) {
      }
    }
    (void)!::write(to_parent[1], &answer, 1);
    ::_exit(1);
  }
  {
    offload::OffloadRecord a(file);
    a.begin(a_card);
    for (std::size_t i = 0; i < 1000; ++i) a.add_file(a_card.files[i]);
    a.flush();
    ASSERT_EQ(::write(to_child[1], "g", 1), 1);
    const bool child_ready = told(to_parent[0], 'r');
    if (!child_ready) ::kill(child, SIGKILL);
    ASSERT_TRUE(child_ready) << "the other program could not add its files";
    for (std::size_t i = 1000; i < a_card.files.size(); ++i) a.add_file(a_card.files[i]);
    a.commit(a_card, "a");
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) ::close(fd);
  const offload::OffloadRecord reopened(file);
  expect_whole(reopened, "/a", 3000);
  expect_whole(reopened, "/killed", 0);
}
#endif

// A voucher needs the card's identity and both change times: without one
// (a system that gives none), a file rewritten with its modification time
// put back would look unchanged.
TEST(VoucherStamp, WithoutTheCardsIdentityOrAChangeTimeItVouchesForNothing) {
  const offload::StampedCopy whole{.size = 4,
                                   .mtime_ns = kMarch5,
                                   .ctime_ns = kMarch5 + 1,
                                   .card_key = 7,
                                   .card_size = 4,
                                   .card_mtime_ns = kMarch5,
                                   .card_ctime_ns = kMarch5 + 2};
  EXPECT_NE(offload::voucher_stamp(whole), 0u);
  for (auto unknown : {&offload::StampedCopy::ctime_ns, &offload::StampedCopy::card_ctime_ns}) {
    offload::StampedCopy copy = whole;
    copy.*unknown = 0;
    EXPECT_EQ(offload::voucher_stamp(copy), 0u);
  }
  offload::StampedCopy no_identity = whole;
  no_identity.card_key = 0;
  EXPECT_EQ(offload::voucher_stamp(no_identity), 0u);
}

// A record made before jobs wrote their rows as they went (its schema as
// it was): its offloads count, and it takes two programs' cards at once.
TEST(OffloadRecordFile, AnOlderRecordKeepsItsCopiesAndTakesTwoJobsAtOnce) {
  TempDir dir;
  const auto file = dir / "older.sqlite";
  ASSERT_NO_FATAL_FAILURE(make_record(file, R"sql(
CREATE TABLE offloads(
  id INTEGER PRIMARY KEY, label TEXT NOT NULL, volume_id TEXT NOT NULL,
  started INTEGER NOT NULL, finished INTEGER NOT NULL, interrupted INTEGER NOT NULL,
  verified INTEGER NOT NULL, unreadable INTEGER NOT NULL, verdict TEXT NOT NULL);
CREATE TABLE destinations(
  offload INTEGER NOT NULL REFERENCES offloads(id), position INTEGER NOT NULL,
  folder TEXT NOT NULL, usable INTEGER NOT NULL, PRIMARY KEY(offload, position));
CREATE TABLE card_files(
  id INTEGER PRIMARY KEY, offload INTEGER NOT NULL REFERENCES offloads(id),
  path TEXT NOT NULL, size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL,
  tracked INTEGER NOT NULL, sha256 TEXT NOT NULL, xxh128 TEXT NOT NULL);
CREATE TABLE copies(
  card_file INTEGER NOT NULL REFERENCES card_files(id), position INTEGER NOT NULL,
  state TEXT NOT NULL, path TEXT NOT NULL, size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL,
  PRIMARY KEY(card_file, position)) WITHOUT ROWID;
CREATE TABLE known_copies(
  path TEXT PRIMARY KEY, size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL,
  card_name TEXT NOT NULL, card_size INTEGER NOT NULL, card_mtime_ns INTEGER NOT NULL,
  sha256 TEXT NOT NULL, xxh128 TEXT NOT NULL, offload INTEGER NOT NULL) WITHOUT ROWID;
INSERT INTO offloads VALUES(1, 'OLD', '', 10, 20, 0, 1, 0, 'OLD is safe to format.');
INSERT INTO destinations VALUES(1, 0, '/old', 1);
INSERT INTO card_files VALUES(1, 1, 'DCIM/OLD.JPG', 7, 5, 1, 'sha', 'xxh');
INSERT INTO copies VALUES(1, 0, 'copied', '/old/OLD.JPG', 7, 5);
INSERT INTO known_copies VALUES('/old/OLD.JPG', 7, 5, 'OLD.JPG', 7, 5, 'sha', 'xxh', 1);
)sql"));
  two_jobs_at_once(file, Ending::kCommitted);
  const offload::OffloadRecord reopened(file);
  const auto old = reopened.known_under("/old");
  ASSERT_EQ(old.size(), 1u);
  EXPECT_EQ(old.at("/old/OLD.JPG").xxh128, "xxh");
  EXPECT_EQ(reopened.vouchers_under("/old").size(), 1u);
}

// An untracked file's media kind is kept with the card's files; a record
// made before files were told by their content takes it, its own rows read
// with none.
TEST(OffloadRecordFile, AnUntrackedFilesMediaKindIsKeptAndAnOlderRecordHasNone) {
  TempDir dir;
  const auto file = dir / "older.sqlite";
  ASSERT_NO_FATAL_FAILURE(make_record(file, R"sql(
CREATE TABLE offloads(
  id INTEGER PRIMARY KEY, label TEXT NOT NULL, volume_id TEXT NOT NULL,
  started INTEGER NOT NULL, finished INTEGER NOT NULL, interrupted INTEGER NOT NULL,
  verified INTEGER NOT NULL, unreadable INTEGER NOT NULL, verdict TEXT NOT NULL,
  appeared INTEGER NOT NULL DEFAULT 0, complete INTEGER NOT NULL DEFAULT 1);
CREATE TABLE card_files(
  id INTEGER PRIMARY KEY, offload INTEGER NOT NULL REFERENCES offloads(id),
  path TEXT NOT NULL, size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL,
  tracked INTEGER NOT NULL, sha256 TEXT NOT NULL, xxh128 TEXT NOT NULL,
  ctime_ns INTEGER NOT NULL DEFAULT 0);
INSERT INTO offloads VALUES(1, 'OLD', '', 10, 20, 0, 1, 0, 'OLD is not safe to format.', 0, 1);
INSERT INTO card_files VALUES(1, 1, 'DCIM/OLD.HIF', 7, 5, 0, '', '', 0);
)sql"));
  {
    offload::OffloadRecord record(file);
    CardOffload card = card_of(1, "/new");
    for (const auto& [path, kind] : {std::pair("DCIM/100CANON/IMG_0001.HIF", "heif"),
                                     std::pair("DCIM/100CANON/IMG_0001.XMP", "")}) {
      CardFile untracked;
      untracked.path = path;
      untracked.tracked = false;
      untracked.media_kind = kind;
      card.files.push_back(untracked);
    }
    record.begin(card);
    for (const CardFile& each : card.files) record.add_file(each);
    record.commit(card, "CARD is not safe to format.");
  }
  const std::string rows =
      tarnlow::testing::run_program({"python3", "-c",
                                     "import sqlite3, sys\n"
                                     "for path, kind in sqlite3.connect(sys.argv[1]).execute(\n"
                                     "    'SELECT path, media_kind FROM card_files ORDER BY id'):\n"
                                     "  print(path + '=' + kind)",
                                     file.string()});
  EXPECT_EQ(rows,
            "DCIM/OLD.HIF=\n"
            "DCIM/100CARD/IMG_0.JPG=\n"
            "DCIM/100CANON/IMG_0001.HIF=heif\n"
            "DCIM/100CANON/IMG_0001.XMP=\n");
}

// The verdict's reasons, each file counted once under the worst that befell
// it, and the untracked files named by extension.
TEST(Verdict, ReasonsAreCountedOncePerFileWorstFirst) {
  const auto file = [](std::vector<CopyState> states, std::string path = "DCIM/A.JPG") {
    CardFile f;
    f.path = std::move(path);
    for (const CopyState state : states) f.copies.push_back({.state = state, .path = {}});
    return f;
  };
  struct Case {
    const char* name;
    std::vector<CardFile> files;
    std::vector<bool> usable;
    bool verified;
    std::string line;
  };
  using S = CopyState;
  const std::vector<Case> cases = {
      {"all confirmed",
       {file({S::kCopied, S::kFoundRecorded}), file({S::kFoundConfirmed, S::kCopied})},
       {true, true},
       true,
       "CARD is safe to format: every one of its 2 files has a verified copy in 2 destinations."},
      {"worst first, once per file",
       {file({S::kFailed, S::kFoundUnconfirmed}), file({S::kNotReached, S::kNotReached}),
        file({S::kFoundUnconfirmed, S::kCopied}), file({S::kNameTaken, S::kCopied})},
       {true, true},
       true,
       "CARD is not safe to format: 1 failed file, 1 file not reached, 1 unconfirmed duplicate, "
       "1 file skipped for a taken name."},
      {"a destination that could not be used",
       {file({S::kCopied, S::kFailed})},
       {true, false},
       true,
       "CARD is not safe to format: 1 destination could not be used."},
      {"verification off",
       {file({S::kCopiedUnverified}), file({S::kFoundUnconfirmed})},
       {true},
       false,
       "CARD is not safe to format: 1 unconfirmed duplicate, 1 unverified copy."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CardOffload card;
    card.label = "CARD";
    card.files = c.files;
    card.usable = c.usable;
    card.verified = c.verified;
    card.destinations.resize(c.usable.size(), "/d");
    EXPECT_EQ(offload::judge(card).line, c.line);
  }
  CardOffload card;
  card.label = "CARD";
  card.destinations = {"/d"};
  card.usable = {true};
  for (const char* name : {"C0001M01.XML", "GOPR.THM", "B.xml", "NOTES"}) {
    CardFile f;
    f.path = std::string("PRIVATE/") + name;
    f.tracked = false;
    card.files.push_back(f);
  }
  EXPECT_EQ(offload::judge(card).line,
            "CARD is not safe to format: 4 untracked files (.XML, .THM, no extension).");
  EXPECT_EQ(offload::judge(card).safety, Safety::kNotSafe);
}

// Untracked files that are photos or clips by their content say which
// extension to track, a reason per kind and extension (letter case aside)
// in the order first met, where the untracked files' reason stands and
// before it; the rest keep that reason.
TEST(Verdict, UntrackedPhotosAndClipsSayWhichExtensionToTrack) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> untracked;  // path, media kind
    std::string reasons;
  };
  const std::vector<Case> cases = {
      {"HEIF beside sidecars",
       {{"DCIM/100CANON/IMG_0001.HIF", "heif"},
        {"DCIM/100CANON/IMG_0001.XMP", ""},
        {"DCIM/100CANON/IMG_0002.HIF", "heif"},
        {"DCIM/100CANON/IMG_0003.hif", "heif"},
        {"DCIM/100CANON/IMG_0004.HIF", "heif"},
        {"DCIM/100CANON/IMG_0005.HIF", "heif"},
        {"PRIVATE/NOTE.WAV", ""}},
       "5 HEIF photos (.HIF) are not tracked: add .hif under Settings, "
       "2 untracked files (.XMP, .WAV)"},
      {"one of a kind",
       {{"DCIM/100OLYMP/P1010001.ORF", "raw"}},
       "1 RAW photo (.ORF) is not tracked: add .orf under Settings"},
      {"every kind, and one extension of two kinds",
       {{"A/1.DAT", "video"},
        {"A/2.JPE", "jpeg"},
        {"A/3.APNG", "png"},
        {"A/4.TIFF2", "tiff"},
        {"A/5.DAT", "jpeg"},
        {"A/6.DAT", "video"},
        {"A/7.AVCI", "heif"}},
       "2 video clips (.DAT) are not tracked: add .dat under Settings, "
       "1 JPEG photo (.JPE) is not tracked: add .jpe under Settings, "
       "1 PNG image (.APNG) is not tracked: add .apng under Settings, "
       "1 TIFF image (.TIFF2) is not tracked: add .tiff2 under Settings, "
       "1 JPEG photo (.DAT) is not tracked: add .dat under Settings, "
       "1 HEIF photo (.AVCI) is not tracked: add .avci under Settings"},
      {"no extension to add",
       {{"DCIM/PHOTO", "jpeg"}, {"DCIM/.hidden", "jpeg"}, {"DCIM/NOTES", ""}},
       "2 JPEG photos without an extension are not tracked, 1 untracked file (no extension)"},
      {"a kind this build does not know counts with the rest",
       {{"REC/VOICE.MP3", "audio"}},
       "1 untracked file (.MP3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CardOffload card;
    card.label = "CARD";
    card.destinations = {"/d"};
    card.usable = {true};
    for (const auto& [path, kind] : c.untracked) {
      CardFile f;
      f.path = path;
      f.tracked = false;
      f.media_kind = kind;
      card.files.push_back(f);
    }
    const offload::Verdict verdict = offload::judge(card);
    EXPECT_EQ(verdict.line, "CARD is not safe to format: " + c.reasons + ".");
    EXPECT_EQ(verdict.safety, Safety::kNotSafe);
  }
  // Among the other reasons: after the destinations and verification,
  // before the other untracked files and the want of destinations.
  CardOffload card;
  card.label = "CARD";
  card.verified = false;
  card.appeared = 1;
  CardFile tracked;
  tracked.path = "DCIM/A.JPG";
  card.files.push_back(tracked);
  CardFile clip;
  clip.path = "DCIM/C0001.LRV";
  clip.tracked = false;
  clip.media_kind = "video";
  card.files.push_back(clip);
  CardFile other;
  other.path = "DCIM/C0001.XML";
  other.tracked = false;
  card.files.push_back(other);
  EXPECT_EQ(offload::judge(card).line,
            "CARD is not safe to format: 1 file appeared on the card during the ingest, "
            "verification is off, 1 video clip (.LRV) is not tracked: add .lrv under Settings, "
            "1 untracked file (.XML), it has no destinations.");
}

}  // namespace
}  // namespace tarnlow::engine
