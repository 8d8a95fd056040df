// The offload record as a file: rows written as a job goes, committed or
// rolled back whole, two programs at once, a program killed half-way, and
// records older Tarnlows left.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "offload/offload_record.h"
#include "support/expect_ok.h"
#include "support/fixtures.h"
#include "support/offload_record_checks.h"
#include "support/temp_dir.h"

namespace tarnlow::offload {
namespace {

using tarnlow::testing::expect_ok;
using tarnlow::testing::kMarch5;
using tarnlow::testing::known_under;
using tarnlow::testing::open_record;
using tarnlow::testing::TempDir;
using tarnlow::testing::vouchers_under;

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
void expect_whole(const OffloadRecord& record, const std::string& folder, int files) {
  SCOPED_TRACE(folder);
  EXPECT_EQ(vouchers_under(record, folder).size(), static_cast<std::size_t>(files));
  const auto known = known_under(record, folder);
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
    const auto record = open_record(file);
    expect_ok(record->begin(kept));
    for (std::size_t i = 0; i < kept.files.size(); ++i) {
      expect_ok(record->add_file(kept.files[i]));
      if (i % 1000 == 999) expect_ok(record->flush());
    }
    expect_ok(record->commit(kept, "kept"));
    expect_ok(record->begin(dropped));
    for (std::size_t i = 0; i < dropped.files.size(); ++i) {
      expect_ok(record->add_file(dropped.files[i]));
      if (i % 1000 == 999) expect_ok(record->flush());
    }
    record->roll_back();
  }
  const auto reopened = open_record(file);
  EXPECT_EQ(vouchers_under(*reopened, "/kept").size(), 3000u);
  EXPECT_TRUE(vouchers_under(*reopened, "/dropped").empty());
  const auto known = known_under(*reopened, "/kept");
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
  const auto a = open_record(file);
  auto b = open_record(file);
  expect_ok(a->begin(a_card));
  expect_ok(b->begin(b_card));
  for (std::size_t i = 0; i < 3000; ++i) {
    expect_ok(a->add_file(a_card.files[i]));
    expect_ok(b->add_file(b_card.files[i]));
    if (i % 1000 == 999) {
      expect_ok(a->flush());
      expect_ok(b->flush());
    }
    if (i == 2000) {
      const auto reader = open_record(file);
      expect_whole(*reader, "/a", 0);
      expect_whole(*reader, "/b", 0);
    }
  }
  expect_ok(a->commit(a_card, "a"));
  {
    const auto reader = open_record(file);
    expect_whole(*reader, "/a", 3000);
    expect_whole(*reader, "/b", 0);
  }
  switch (b_ends) {
    case Ending::kCommitted:
      expect_ok(b->commit(b_card, "b"));
      break;
    case Ending::kRolledBack:
      b->roll_back();
      break;
    case Ending::kDestroyed:
      break;
  }
  b.reset();
  const auto reopened = open_record(file);
  expect_whole(*reopened, "/a", 3000);
  expect_whole(*reopened, "/b", b_ends == Ending::kCommitted ? 3000 : 0);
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
        const auto record = open_record(file);
        expect_ok(record->begin(killed_card));
        for (std::size_t i = 0; i < killed_card.files.size(); ++i) {
          expect_ok(record->add_file(killed_card.files[i]));
          if (i % 1000 == 999) expect_ok(record->flush());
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
    const auto a = open_record(file);
    expect_ok(a->begin(a_card));
    for (std::size_t i = 0; i < 1000; ++i) expect_ok(a->add_file(a_card.files[i]));
    expect_ok(a->flush());
    ASSERT_EQ(::write(to_child[1], "g", 1), 1);
    const bool child_ready = told(to_parent[0], 'r');
    if (!child_ready) ::kill(child, SIGKILL);
    ASSERT_TRUE(child_ready) << "the other program could not add its files";
    for (std::size_t i = 1000; i < a_card.files.size(); ++i)
      expect_ok(a->add_file(a_card.files[i]));
    expect_ok(a->commit(a_card, "a"));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) ::close(fd);
  const auto reopened = open_record(file);
  expect_whole(*reopened, "/a", 3000);
  expect_whole(*reopened, "/killed", 0);
}
#endif

// A voucher needs the card's identity and both change times: without one
// (a system that gives none), a file rewritten with its modification time
// put back would look unchanged.
TEST(VoucherStamp, WithoutTheCardsIdentityOrAChangeTimeItVouchesForNothing) {
  const StampedCopy whole{.size = 4,
                          .mtime_ns = kMarch5,
                          .ctime_ns = kMarch5 + 1,
                          .card_key = 7,
                          .card_size = 4,
                          .card_mtime_ns = kMarch5,
                          .card_ctime_ns = kMarch5 + 2};
  EXPECT_NE(voucher_stamp(whole), 0u);
  for (auto unknown : {&StampedCopy::ctime_ns, &StampedCopy::card_ctime_ns}) {
    StampedCopy copy = whole;
    copy.*unknown = 0;
    EXPECT_EQ(voucher_stamp(copy), 0u);
  }
  StampedCopy no_identity = whole;
  no_identity.card_key = 0;
  EXPECT_EQ(voucher_stamp(no_identity), 0u);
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
  const auto reopened = open_record(file);
  const auto old = known_under(*reopened, "/old");
  ASSERT_EQ(old.size(), 1u);
  EXPECT_EQ(old.at("/old/OLD.JPG").xxh128, "xxh");
  EXPECT_EQ(vouchers_under(*reopened, "/old").size(), 1u);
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
    const auto record = open_record(file);
    CardOffload card = card_of(1, "/new");
    for (const auto& [path, kind] : {std::pair("DCIM/100CANON/IMG_0001.HIF", "heif"),
                                     std::pair("DCIM/100CANON/IMG_0001.XMP", "")}) {
      CardFile untracked;
      untracked.path = path;
      untracked.tracked = false;
      untracked.media_kind = kind;
      card.files.push_back(untracked);
    }
    expect_ok(record->begin(card));
    for (const CardFile& each : card.files) expect_ok(record->add_file(each));
    expect_ok(record->commit(card, "CARD is not safe to format."));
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

}  // namespace
}  // namespace tarnlow::offload
