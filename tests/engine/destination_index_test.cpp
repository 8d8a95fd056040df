/*
 * Tests the index of files already on a destination and the duplicate search that looks things up
 * in it. Some tests build real files with chosen modification times in a temporary folder and let
 * index_existing_files walk them into a DestinationIndex; others fill an index by hand, with paths
 * that need not exist. Lookups go by name and size, and find_duplicate then weighs time and
 * content. Log messages are part of what is checked, so where a LogCapture starts in a test
 * matters.
 */
#include "engine/internal/destination_index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/file_io.h"
#include "engine/internal/safe_copy.h"
#include "support/fixtures.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace tarnlow::engine {
namespace {

using tarnlow::testing::kMakesLinks;
using tarnlow::testing::LogCapture;
using tarnlow::testing::set_mtime_ns;
using tarnlow::testing::TempDir;
using tarnlow::testing::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A whole number of seconds, so an offset below one second added to it is exactly the fraction the
// file's time should carry.
constexpr std::int64_t kBase = 1'709'650'000'000'000'000;  // 2024-03-05, ns

// The time is set last, because writing the bytes moves the modification time itself. Parent
// folders are made on the way, so a test can name a deep path at once.
void make_file(const std::filesystem::path& path, std::string_view bytes, std::int64_t mtime_ns) {
  std::filesystem::create_directories(path.parent_path());
  write_file(path, bytes);
  set_mtime_ns(path, mtime_ns);
}

TEST(IndexExistingFiles, IndexesEveryFileOnceByLowerCaseNameAndSizeWithItsNanoseconds) {
  TempDir dir;
  const auto dest = dir / "dest";
  // This file and the next differ in letter case and content, but both hold 3 bytes, so they fall
  // under one key and a lookup must give both.
  make_file(dest / "2024" / "3.5.2024" / "IMG_0001.JPG", "abc", kBase + 123'456'789);
  make_file(dest / "2024" / "3.6.2024 Trip" / "img_0001.jpg", "xyz", kBase + 7);
  make_file(dest / "report.pdf", "pdf", kBase);
  make_file(dest / "2024" / ".tarnlow-Ab12Cd.part", "partial", kBase);  // a stale copy of ours
  make_file(dir / "outside" / "IMG_9999.JPG", "outside", kBase);
  if (kMakesLinks) {
    std::filesystem::create_directory_symlink(dir / "outside", dest / "linked-folder");
    std::filesystem::create_symlink(dest / "report.pdf", dest / "link.pdf");
    std::filesystem::create_symlink(dir / "nowhere", dest / "broken.jpg");
  }

  LogCapture log;
  const DestinationIndex index = index_existing_files(dest);

  const auto same = index.find("img_0001.jpg", 3);
  ASSERT_EQ(same.size(), 2u);  // both folders, in walk order (files of a folder first)
  EXPECT_EQ(same[0].mtime_ns, tarnlow::testing::as_stored(kBase + 123'456'789));
  EXPECT_EQ(same[0].path, dest / "2024" / "3.5.2024" / "IMG_0001.JPG");
  EXPECT_EQ(same[1].path, dest / "2024" / "3.6.2024 Trip" / "img_0001.jpg");
  // IMG_0001.JPG, img_0001.jpg and report.pdf make 3, and link.pdf is the fourth where links can
  // be made. The stale copy, the broken link and the linked folder add nothing.
  const std::size_t files = kMakesLinks ? 4 : 3;
  EXPECT_EQ(index.size(), files);
  EXPECT_EQ(index.find("link.pdf", 3).size(), kMakesLinks ? 1u : 0u);  // a link to a file counts
  // This lookup and the next pass 7, the length of "outside" and of "partial", so an empty result
  // means the file was left out and not that the size was wrong.
  EXPECT_THAT(index.find("img_9999.jpg", 7), IsEmpty());  // a linked folder is not entered
  EXPECT_THAT(index.find(".tarnlow-ab12cd.part", 7), IsEmpty());
  EXPECT_THAT(log.messages("INFO"),
              ElementsAre("Indexing backup drive " + dest.string() + "... this may take a moment.",
                          "Index complete. Found " + std::to_string(files) + " existing files."));
}

// The index names stale copies by UTF-8 texts; their removal finds them
// by the same texts, under a destination named beyond ASCII.
TEST(IndexExistingFiles, StaleCopiesUnderAFolderNamedBeyondAsciiAreRemoved) {
  TempDir dir;
  const auto dest = dir.path() / utf8_path("dest-José");
  const auto stale = dest / utf8_path("写真") / ".tarnlow-Ab12Cd.part";
  make_file(stale, "partial", kBase);
  make_file(dest / utf8_path("写真") / "IMG_0001.JPG", "abc", kBase);
#ifndef _WIN32
  // A copy younger than a few seconds may not have taken its lock yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
#endif
  std::vector<std::string> stale_copies;
  // The walk reports the stale path through its optional second argument and keeps it out of the
  // index, so the size of 1 is IMG_0001.JPG alone.
  const DestinationIndex index = index_existing_files(dest, &stale_copies);
  EXPECT_EQ(index.size(), 1u);
  // An ASSERT, because the next call deletes what the list names: the test stops here if the list
  // holds anything but the stale copy.
  ASSERT_THAT(stale_copies, ElementsAre(utf8_text(stale)));
  remove_stale_copies(stale_copies);
  EXPECT_FALSE(std::filesystem::exists(stale));
}

TEST(IndexExistingFiles, AMissingDestinationGivesAnEmptyIndexAndOnlyTheFirstMessage) {
  TempDir dir;
  LogCapture log;
  EXPECT_THAT(index_existing_files(dir / "missing"), IsEmpty());
  // ElementsAre wants the exact list, so a closing "Index complete" message for a missing folder
  // would fail here.
  EXPECT_THAT(log.messages("INFO"),
              ElementsAre("Indexing backup drive " + (dir / "missing").string() +
                          "... this may take a moment."));
}

TEST(DestinationIndexTable, NamesMatchInAnyLetterCaseAndOnlyWithTheirSize) {
  DestinationIndex index;
  // Names around the eight-byte steps of the hash, and bytes beyond ASCII.
  const std::string names[] = {"a", "ABCDEFGH", "AbcdefghI", "Very_Long_Clip_Name_Of_A_Camera.MOV",
                               "\xc3\x89t\xc3\xa9.JPG"};
  std::int64_t t = 0;
  // The names are 1, 8, 9, 35 and 9 bytes long: below, at and just past one eight-byte step, then
  // four steps with 3 bytes over. All get the size 7, so a lookup that finds exactly one entry
  // shows that the names are told apart.
  for (const std::string& name : names) {
    index.add_walked("/d/" + std::to_string(t) + "/" + name, name, {7, ++t});
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string lower = to_lower_ascii(name);
    std::string upper = name;
    // Only a to z are raised, so the bytes of the accented letters stay as stored and the
    // upper-case form still has to match.
    for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    EXPECT_EQ(index.find(lower, 7).size(), 1u);
    EXPECT_EQ(index.find(upper, 7).size(), 1u);
    EXPECT_THAT(index.find(name, 8), IsEmpty());
    // One character more must miss, so a stored name that is merely the start of the one asked for
    // does not count.
    EXPECT_THAT(index.find(name + "x", 7), IsEmpty());
  }
  // The stored name begins with the bytes C3 89, this one with C3 A9: the same letter in two
  // cases, but different bytes and so different keys.
  EXPECT_THAT(index.find("\xc3\xa9t\xc3\xa9.jpg", 7), IsEmpty());  // only ASCII letters fold

  // Files of one folder share its path; copies added later keep their own
  // path and come after the walked files of their key.
  DestinationIndex shared;
  shared.add_walked("/dest/2024/x.jpg", "x.jpg", {1, 10});
  shared.add_walked("/dest/2024/X.JPG2", "X.JPG2", {1, 11});
  shared.add_walked("/dest/2025/X.jpg", "X.jpg", {1, 12});
  // The copy is filed under x.jpg although its path ends in x_1700000000.jpg, so a later file
  // called x.jpg still finds it.
  shared.add("x.jpg", {1, 13}, "/dest/2026/x_1700000000.jpg");
  shared.add_walked("/dest/2027/x.jpg", "x.jpg", {1, 14});
  // Five entries went in. X.JPG2 has another name, which leaves four, in the order they were
  // added, whether walked or copied.
  const auto found = shared.find("X.JPG", 1);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].path, "/dest/2024/x.jpg");
  EXPECT_EQ(found[1].path, "/dest/2025/X.jpg");
  EXPECT_EQ(found[2].path, "/dest/2026/x_1700000000.jpg");
  EXPECT_EQ(found[2].mtime_ns, 13);
  EXPECT_EQ(found[3].path, "/dest/2027/x.jpg");

  // Moving the index keeps every key usable.
  DestinationIndex moved = std::move(shared);
  EXPECT_EQ(moved.find("x.jpg", 1).size(), 4u);
}

// Candidates share the source's name and size. At most 2.1 s apart they are duplicates whatever
// their bytes; further apart they are duplicates only if their first 131072 bytes agree.
TEST(FindDuplicate, TimeWindowThenContentOfTheFirst128KiB) {
  TempDir dir;
  std::string header(131072, 'h');
  const std::string same_start = header + "tail-one";
  // Replaces the first byte and keeps the length, so the size still matches and only reading the
  // header can tell the two apart.
  const std::string other_start = "X" + header.substr(1) + "tail-one";
  const std::string other_tail = header + "tail-two";  // same size as same_start

  struct Case {
    const char* name;
    std::string dest_name;
    std::string dest_bytes;
    // Added to kBase, which is the source's time in every case; a negative value makes the
    // destination file the older one.
    std::int64_t dest_offset_ns;
    std::string source_bytes;
    const char* expected_log;  // nullptr: not a duplicate
  };
  // The second case has different first bytes, so only the time can make it match. The third is 1
  // ns outside the window with equal headers and unequal tails, so only the header can. The last
  // agrees in time and header, but its extra byte gives it another key.
  const Case cases[] = {
      {"case-insensitive name, same time", "img_0001.jpg", same_start, 0, same_start,
       "Skipping IMG_0001.JPG (Duplicate found at img_0001.jpg)"},
      {"exactly 2.1 s apart", "IMG_0001.JPG", same_start, 2'100'000'000, other_start,
       "Skipping IMG_0001.JPG (Duplicate found at IMG_0001.JPG)"},
      {"2.1 s plus 1 ns, same header", "IMG_0001.JPG", other_tail, -2'100'000'001, same_start,
       "Skipping IMG_0001.JPG (Content Match found at IMG_0001.JPG)"},
      {"2.2 s, different header", "IMG_0001.JPG", other_start, 2'200'000'000, same_start, nullptr},
      {"one byte larger", "IMG_0001.JPG", same_start + "!", 0, same_start, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so the index never holds a destination file of the case before.
    TempDir d;
    make_file(d / "dest" / c.dest_name, c.dest_bytes, kBase + c.dest_offset_ns);
    make_file(d / "card" / "IMG_0001.JPG", c.source_bytes, kBase);
    const DestinationIndex index = index_existing_files(d / "dest");
    // Starts after the indexing, whose own INFO messages would otherwise be in the lists compared
    // below.
    LogCapture log;
    const FileInfo info{c.source_bytes.size(), kBase};
    const auto match =
        find_duplicate(index, "IMG_0001.JPG", info, (d / "card" / "IMG_0001.JPG").string());
    if (c.expected_log == nullptr) {
      EXPECT_FALSE(match.has_value());
      EXPECT_THAT(log.lines(), IsEmpty());
    } else {
      ASSERT_TRUE(match.has_value());
      EXPECT_EQ(match->path, d / "dest" / c.dest_name);
      EXPECT_THAT(log.messages("INFO"), ElementsAre(c.expected_log));
    }
  }
}

TEST(FindDuplicate, TheTimeTestReadsNothingAndUnreadableCandidatesArePassedOver) {
  TempDir dir;
  DestinationIndex index;
  const FileInfo info{5, kBase};
  // Neither file exists: a time match must not need to read them.
  add_to_index(index, "a.jpg", {5, kBase + 1'000'000'000}, dir / "gone" / "a.jpg");
  EXPECT_TRUE(
      find_duplicate(index, "A.JPG", info, (dir / "card-gone" / "A.JPG").string()).has_value());

  // A vanished candidate is passed over; the next one, readable, matches.
  DestinationIndex two;
  make_file(dir / "card" / "B.JPG", "bytes", kBase);
  // 60 s before the source and so far outside the 2.1 s window: content has to decide. The
  // vanished candidate is added first, so it stands ahead of this one under their common key.
  make_file(dir / "dest" / "b.jpg", "bytes", kBase - 60'000'000'000);
  add_to_index(two, "b.jpg", {5, kBase - 60'000'000'000}, dir / "vanished" / "b.jpg");
  add_to_index(two, "b.jpg", {5, kBase - 60'000'000'000}, dir / "dest" / "b.jpg");
  const auto match = find_duplicate(two, "B.JPG", info, (dir / "card" / "B.JPG").string());
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(match->path, dir / "dest" / "b.jpg");
}

}  // namespace
}  // namespace tarnlow::engine
