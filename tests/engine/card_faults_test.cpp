// Cards that fail, lie or are hostile: every file is copied whole or
// reported as failed, nothing is read from outside the card, nothing hangs.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/copy_job.h"
#include "engine/internal/copy_hooks.h"
#include "engine/internal/destination_index.h"
#include "support/card_image.h"
#include "support/expect_ok.h"
#include "support/faulty_mount.h"
#include "support/log_capture.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

namespace tarnlow::engine {
namespace {

using tarnlow::testing::CardImage;
using tarnlow::testing::FaultyMount;
using tarnlow::testing::files_under;
using tarnlow::testing::LogCapture;
using tarnlow::testing::read_file;
using tarnlow::testing::set_mtime_ns;
using tarnlow::testing::TempDir;
using tarnlow::testing::write_file;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAreArray;

using tarnlow::testing::kMarch5;
using tarnlow::testing::kSecond;

class CardFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    tarnlow::testing::expect_ok(settings_.set("report_directory", (dir_ / "reports").string()));
    std::filesystem::create_directories(card_);
  }

  void card_file(const std::string& relative, std::string_view bytes,
                 std::int64_t mtime_ns = kMarch5) {
    const auto path = card_ / relative;
    std::filesystem::create_directories(path.parent_path());
    write_file(path, bytes);
    // Set last, because writing the file would move its time to now. The time decides the day
    // folder, and among several files the newest is copied first.
    set_mtime_ns(path, mtime_ns);
  }

  // The job, on a thread of its own: a hostile card must not hang it.
  CopyResult run(const std::filesystem::path& card, const CopyOptions& options = {}) {
    // The lambda holds references to the parameters and the fixture; they stay valid because run
    // does not return before the job has ended.
    auto job = std::async(std::launch::async, [&] {
      return copy_files(settings_, card.string(), "CARD", dest_.string(), options);
    });
    // Returning on a timeout would not help: the future of std::async waits for its thread in its
    // destructor, so the test would hang there instead.
    if (job.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the copy job hangs";
      std::quick_exit(1);  // a blocked thread cannot be joined
    }
    // An exception thrown by the job comes out here, in the test's own thread.
    return job.get();
  }

  // The job into several destinations at once, on a thread of its own.
  std::vector<CopyResult> run_to(const std::filesystem::path& card,
                                 const std::vector<std::string>& destinations,
                                 const CopyOptions& options = {}) {
    auto job = std::async(std::launch::async, [&] {
      return copy_files_to(settings_, card.string(), "CARD", destinations, options);
    });
    if (job.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the copy job hangs";
      std::quick_exit(1);
    }
    return job.get();
  }

  // kMarch5 is noon UTC on March 5, so a zone twelve or more hours ahead would already be on the
  // 6th and day_ would not match.
  tarnlow::testing::ScopedTimeZone utc_{"UTC0"};
  TempDir dir_;
  settings::SettingsManager settings_{
      dir_ / "settings.json",
      settings::default_settings({.macos = false, .home = "/h", .base_dir = dir_.path()})};
  std::filesystem::path card_ = dir_ / "card";
  std::filesystem::path dest_ = dir_ / "backup";
  // Folder under dest_ for files with the time kMarch5: the year, then month.day.year with the
  // month first and no leading zeros.
  const std::string day_ = "2024/3.5.2024";
};

// A card whose reader fails in places: a folder that cannot be listed, a file
// that cannot be stat-ed, one whose reads fail, one that ends early.
TEST_F(CardFaults, EveryPartOfAFailingCardThatCannotBeReadIsAnErrorAndAFailure) {
  TARNLOW_REQUIRE_FUSE();
  card_file("DCIM/GOOD.JPG", std::string(70000, 'g'));
  card_file("DCIM/UNLISTABLE/LOST.JPG", "x");
  card_file("DCIM/NOSTAT.JPG", "x");
  card_file("DCIM/READERR.JPG", std::string(5000, 'r'));
  card_file("DCIM/SHORT.JPG", std::string(300000, 's'));
  const auto mounted = dir_ / "mounted";
  // The files are made in card_ itself, while the job is given the mounted view of it. The paths
  // in its messages are therefore those under mounted.
  FaultyMount mount(TARNLOW_FAULTY_FS, card_, mounted);

  LogCapture log;
  const CopyResult result = run(mounted);
  EXPECT_EQ(result.files_copied, 1);
  // One failure each for UNLISTABLE, NOSTAT.JPG, READERR.JPG and SHORT.JPG. LOST.JPG is not
  // counted, since a folder that cannot be listed does not reveal what it holds.
  EXPECT_EQ(verification_text(result), "FAILED (4 errors during verification)");
  const auto errors = log.messages("ERROR");
  const std::string folder = (mounted / "DCIM").string();
  EXPECT_THAT(errors, Contains(StartsWith("Failed to copy " + folder + "/UNLISTABLE: ")));
  EXPECT_THAT(errors, Contains(StartsWith("Failed to copy " + folder + "/NOSTAT.JPG: ")));
  // The read error is the card's, named by the card's path.
  EXPECT_THAT(errors, Contains("Failed to copy " + folder +
                               "/READERR.JPG: reading the source failed: Input/output error: '" +
                               folder + "/READERR.JPG'"));
  // This file ends early without a read error, so the number of bytes compared with the scanned
  // size is what gives it away.
  EXPECT_THAT(errors, Contains("Failed to copy " + folder +
                               "/SHORT.JPG: the source gave 150000 of its 300000 bytes: '" +
                               folder + "/SHORT.JPG'"));
  EXPECT_THAT(log.messages("INFO"),
              Contains("Finished processing CARD. Copied: 1, Skipped: 0, Failed: 4"));
  // Nothing but the good copy: no truncated file, no temporary one.
  EXPECT_EQ(files_under(dest_), std::vector<std::string>{day_ + "/GOOD.JPG"});
}

TEST_F(CardFaults, AFolderWhosePathIsTooLongToOpenIsAnErrorAndAFailure) {
  card_file("DCIM/GOOD.JPG", "g");
  // Folders nested past PATH_MAX, made one step at a time from the inside.
  const int base = ::open(card_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(base, 0);
  int fd = base;
  // 25 levels of 200 characters and a slash make 5025 bytes, beyond Linux's PATH_MAX of 4096,
  // while each single name stays below the limit of 255 for one name.
  const std::string name(200, 'd');
  for (int depth = 0; depth < 25; ++depth) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    // Just the descriptor of the level above is dropped. base stays open, as it is closed on its
    // own at the end.
    if (fd != base) ::close(fd);
    fd = next;
    ASSERT_GE(fd, 0);
  }
  const int deep = ::openat(fd, "DEEP.JPG", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(deep, 0);
  ::close(deep);
  ::close(fd);
  ::close(base);

  LogCapture log;
  const CopyResult result = run(card_);
  // The folder that cannot be opened costs the job its contents, not the rest of the card:
  // GOOD.JPG still arrives.
  EXPECT_EQ(result.files_copied, 1);
  EXPECT_THAT(verification_text(result), StartsWith("FAILED"));
  EXPECT_THAT(log.messages("ERROR"),
              Contains(AllOf(StartsWith("Failed to copy " + card_.string() + "/" + name),
                             HasSubstr("File name too long"))));
  // std::filesystem cannot remove what it cannot name; rm walks by descriptors.
  ASSERT_EQ(std::system(("rm -rf '" + card_.string() + "/" + name + "'").c_str()), 0);
}

// A file that shrank between the scan and its copy (its time kept): read to
// its new end and re-read just as short, its copy would pass verification.
TEST_F(CardFaults, AFileShorterThanAtTheScanIsNeverVerifiedAsGood) {
  card_file("IMG_0002.JPG", "newest", kMarch5 + kSecond);
  card_file("IMG_0001.JPG", std::string(100000, 'a'));
  CopyOptions options;
  set_hooks(options).after_copy = [this](const std::filesystem::path& copy) {
    if (read_file(copy) != "newest") return;
    std::filesystem::resize_file(card_ / "IMG_0001.JPG", 40000);
    set_mtime_ns(card_ / "IMG_0001.JPG", kMarch5);
  };
  LogCapture log;
  const CopyResult result = run(card_, options);
  EXPECT_EQ(result.files_copied, 1);
  EXPECT_EQ(verification_text(result), "FAILED (1 errors during verification)");
  EXPECT_THAT(log.messages("INFO"),
              Not(Contains("Checksum verified for IMG_0001.JPG. Match successful.")));
  EXPECT_EQ(files_under(dest_), std::vector<std::string>{day_ + "/IMG_0002.JPG"});
}

TEST_F(CardFaults, AFileThatChangedSinceTheScanIsNotCopied) {
  // Two files: while the first is copied, the second is replaced by another
  // file of the same name, size and time (another card at the same place).
  card_file("IMG_0002.JPG", std::string(1000, 'n'), kMarch5 + kSecond);
  card_file("IMG_0001.JPG", std::string(1000, 'o'), kMarch5);
  CopyOptions options;
  set_hooks(options).after_copy = [this](const std::filesystem::path& copy) {
    if (read_file(copy)[0] != 'n') return;
    // Made before the old one goes, so that it cannot reuse its inode.
    card_file("IMG_0001.new", std::string(1000, 'X'), kMarch5);
    std::filesystem::rename(card_ / "IMG_0001.new", card_ / "IMG_0001.JPG");
  };
  LogCapture log;
  const CopyResult result = run(card_, options);
  EXPECT_EQ(result.files_copied, 1);
  EXPECT_THAT(log.messages("ERROR"),
              Contains("Failed to copy " + (card_ / "IMG_0001.JPG").string() +
                       ": not the file that was scanned (the card was changed since): '" +
                       (card_ / "IMG_0001.JPG").string() + "'"));
  EXPECT_EQ(files_under(dest_), std::vector<std::string>{day_ + "/IMG_0002.JPG"});
}

// Where the file system keeps its inodes, a file rewritten in place with its
// size and time put back is still another file: its change time tells.
TEST_F(CardFaults, AFileRewrittenInPlaceWithItsTimePutBackIsNotCopied) {
  card_file("IMG_0002.JPG", std::string(1000, 'n'), kMarch5 + kSecond);
  card_file("IMG_0001.JPG", std::string(1000, 'o'), kMarch5);
  const std::uint64_t inode = [&] {
    struct stat st {};
    EXPECT_EQ(::stat((card_ / "IMG_0001.JPG").c_str(), &st), 0);
    return st.st_ino;
  }();
  CopyOptions options;
  set_hooks(options).after_copy = [this](const std::filesystem::path& copy) {
    if (read_file(copy)[0] != 'n') return;
    // Some kernels keep change times in ticks of a few milliseconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int fd = ::open((card_ / "IMG_0001.JPG").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string other(1000, 'X');
    ASSERT_EQ(::pwrite(fd, other.data(), other.size(), 0), 1000);
    ::close(fd);
    set_mtime_ns(card_ / "IMG_0001.JPG", kMarch5);
  };
  LogCapture log;
  const CopyResult result = run(card_, options);
  struct stat after {};
  ASSERT_EQ(::stat((card_ / "IMG_0001.JPG").c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, inode) << "the same inode, rewritten";
  EXPECT_EQ(result.files_copied, 1);
  EXPECT_THAT(log.messages("ERROR"),
              Contains("Failed to copy " + (card_ / "IMG_0001.JPG").string() +
                       ": not the file that was scanned (the card was changed since): '" +
                       (card_ / "IMG_0001.JPG").string() + "'"));
  EXPECT_EQ(files_under(dest_), std::vector<std::string>{day_ + "/IMG_0002.JPG"});
}

// Files of many sizes (some of several copy blocks), a second apart, written
// to a card's folder; their names, relative to it.
std::vector<std::string> fill_card(const std::filesystem::path& card) {
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "DCIM/100TEST/IMG_" + std::to_string(1000 + i) + ".JPG";
    std::filesystem::create_directories((card / name).parent_path());
    write_file(card / name,
               std::string(static_cast<std::size_t>(1 + i * 120'000), static_cast<char>('a' + i)));
    set_mtime_ns(card / name, kMarch5 + i * kSecond);
    names.push_back(name);
  }
  return names;
}

// Whether copy exists and holds original's bytes (compared without printing
// megabytes on a failure).
bool same_bytes(const std::filesystem::path& copy, const std::filesystem::path& original) {
  return std::filesystem::exists(copy) && read_file(copy) == read_file(original);
}

std::uint64_t inode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// Calls what once, when the job starts copying: after the scan, before the
// first file is opened.
ProgressCallback when_copying_starts(std::function<void()> what) {
  return [what = std::move(what), done = false](const JobProgress& progress) mutable {
    if (progress.phase == JobPhase::kCopying && !std::exchange(done, true)) what();
  };
}

// FAT and exFAT drivers, FUSE ones above all, number a file's inode when they
// load it: once the kernel has forgotten a file (memory pressure on a large
// card), the same file comes back under another number. It is still the
// file that was scanned; a file whose size or time changed is not.
TEST_F(CardFaults, ACardThatNumbersItsFilesAnewIsCopiedWholeButAChangedFileIsNot) {
  TARNLOW_REQUIRE_FUSE();
  const auto mounted = dir_ / "mounted";
  const std::vector<std::string> names = fill_card(card_);
  ::setenv("TARNLOW_FAULTY_FS_RENUMBER", "1", 1);
  FaultyMount mount(TARNLOW_FAULTY_FS, card_, mounted);
  ::unsetenv("TARNLOW_FAULTY_FS_RENUMBER");
  ASSERT_NE(inode_of(mounted / names[0]), inode_of(mounted / names[0]))
      << "the card must give a file another number at every look";

  const std::string retimed = names[3];  // its time moved after the scan
  const std::string regrown = names[8];  // its size changed, its time kept
  for (const std::size_t count : {1u, 2u}) {
    SCOPED_TRACE(count);
    fill_card(card_);
    std::vector<std::string> destinations;
    for (std::size_t i = 0; i < count; ++i) {
      destinations.push_back((dir_ / ("to" + std::to_string(count)) / std::to_string(i)).string());
    }
    CopyOptions options;
    bool changed = false;
    options.progress = when_copying_starts([&] {
      changed = true;
      set_mtime_ns(card_ / retimed, kMarch5 + 3 * kSecond + 1);
      const std::int64_t kept = tarnlow::testing::mtime_ns_of(card_ / regrown);
      std::filesystem::resize_file(card_ / regrown,
                                   std::filesystem::file_size(card_ / regrown) + 1);
      set_mtime_ns(card_ / regrown, kept);
    });
    LogCapture log;
    const std::vector<CopyResult> results = run_to(mounted, destinations, options);
    ASSERT_TRUE(changed);
    ASSERT_EQ(results.size(), count);
    std::vector<std::string> expected_errors;
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(results[i].files_copied, 10);
      EXPECT_EQ(verification_text(results[i]), "FAILED (2 errors during verification)");
      const std::string suffix = count == 1 ? "" : " [" + destinations[i] + "]";
      for (const auto& name : {retimed, regrown}) {
        const std::string path = (mounted / name).string();
        expected_errors.push_back("Failed to copy " + path +
                                  ": not the file that was scanned (the card was changed "
                                  "since): '" +
                                  path + "'" + suffix);
      }
      std::vector<std::string> copied;
      for (const auto& name : names) {
        if (name == retimed || name == regrown) continue;
        const std::string file = std::filesystem::path(name).filename().string();
        copied.push_back(day_ + "/" + file);
        EXPECT_TRUE(same_bytes(std::filesystem::path(destinations[i]) / day_ / file, card_ / name))
            << file;
      }
      EXPECT_THAT(files_under(destinations[i]), UnorderedElementsAreArray(copied));
    }
    EXPECT_THAT(log.messages("ERROR"), UnorderedElementsAreArray(expected_errors));
  }
}

// A real exFAT card through its FUSE driver, the kernel made to forget its
// files between the scan and the copy: every file is copied and verified.
TEST_F(CardFaults, AnExfatCardWhoseFilesTheKernelForgotIsCopiedWhole) {
  TARNLOW_REQUIRE_CARD_TOOLS();
  CardImage card(CardImage::Kind::kExfat, tarnlow::testing::unique_label("INO"), dir_.path());
  card.insert();
  const std::vector<std::string> names = fill_card(card.point());
  const auto forget = [] { write_file("/proc/sys/vm/drop_caches", "3"); };
  const std::uint64_t before = inode_of(card.point() / names[0]);
  forget();
  ASSERT_NE(inode_of(card.point() / names[0]), before)
      << "the driver must number a file anew once the kernel has forgotten it";

  for (const std::size_t count : {1u, 2u}) {
    SCOPED_TRACE(count);
    std::vector<std::string> destinations;
    for (std::size_t i = 0; i < count; ++i) {
      destinations.push_back((dir_ / ("to" + std::to_string(count)) / std::to_string(i)).string());
    }
    CopyOptions options;
    bool forgotten = false;
    options.progress = when_copying_starts([&] {
      forget();
      forgotten = true;
    });
    LogCapture log;
    const std::vector<CopyResult> results = run_to(card.point(), destinations, options);
    EXPECT_TRUE(forgotten);
    EXPECT_THAT(log.messages("ERROR"), IsEmpty());
    ASSERT_EQ(results.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(verification_text(results[i]), "12/12 Files Verified (SHA256)");
      for (const auto& name : names) {
        const std::string file = std::filesystem::path(name).filename().string();
        EXPECT_TRUE(
            same_bytes(std::filesystem::path(destinations[i]) / day_ / file, card.point() / name))
            << file;
      }
    }
  }
}

TEST_F(CardFaults, ADestinationOnTheCardOrHoldingItIsRefusedAndNothingIsWrittenToTheCard) {
  card_file("DCIM/IMG_0001.JPG", "a");
  std::filesystem::create_symlink(card_, dir_ / "card-link");
  // The card itself, a folder in it that does not exist yet, one reached through a link, the
  // folder that holds the card, and that same folder spelled with dots: card/DCIM/../.. is dir_.
  // Comparing the paths as text would miss the last one and the link, so both have to be resolved
  // first, even where the end of the path does not exist.
  const std::vector<std::filesystem::path> refused = {card_, card_ / "backup",
                                                      dir_ / "card-link" / "DCIM" / "copies",
                                                      dir_.path(), card_ / "DCIM" / ".." / ".."};
  for (const auto& destination : refused) {
    LogCapture log;
    // Called directly, because run always copies to dest_.
    const CopyResult result = copy_files(settings_, card_.string(), "CARD", destination.string());
    // A job refused before it starts reads "Failed", unlike the "FAILED (n errors during
    // verification)" of one that ran and lost files.
    EXPECT_EQ(verification_text(result), "Failed") << destination;
    EXPECT_THAT(log.messages("ERROR"), Contains(StartsWith("Destination " + destination.string() +
                                                           " overlaps the card " + card_.string())))
        << destination;
    EXPECT_EQ(files_under(card_), std::vector<std::string>{"DCIM/IMG_0001.JPG"}) << destination;
  }
  // A sibling whose name merely begins with the card's is no overlap.
  EXPECT_EQ(copy_files(settings_, card_.string(), "CARD", (dir_ / "card2").string()).files_copied,
            1);
}

TEST_F(CardFaults, AnInterruptedJobSaysSoAndHowManyFilesItDidNotReach) {
  for (int i = 0; i < 3; ++i) {
    card_file("IMG_000" + std::to_string(i) + ".JPG", std::string(1000, 'a'),
              kMarch5 - i * kSecond);
  }
  std::stop_source stop;
  CopyOptions options;
  options.cancel = stop.get_token();
  int copies = 0;
  set_hooks(options).after_copy = [&](const std::filesystem::path&) {
    if (++copies == 2) stop.request_stop();  // during the second file
  };
  LogCapture log;
  const CopyResult result = run(card_, options);
  EXPECT_EQ(result.files_copied, 1);
  EXPECT_THAT(verification_text(result), StartsWith("FAILED"));
  const auto info = log.messages("INFO");
  EXPECT_THAT(info, Contains("Interrupted processing CARD: 2 of 3 files not reached. Copied: 1, "
                             "Skipped: 0, Failed: 0"));
  EXPECT_THAT(info, Not(Contains(StartsWith("Finished processing"))));
  EXPECT_EQ(files_under(dest_), std::vector<std::string>{day_ + "/IMG_0000.JPG"});
}

TEST_F(CardFaults, ACopyStoredUnderARenameNameIsFoundAgainOnTheNextInsertion) {
  // The day folder holds another photo of the same name: the card's is
  // stored as IMG_0001_{seconds}.JPG.
  std::filesystem::create_directories(dest_ / day_);
  write_file(dest_ / day_ / "IMG_0001.JPG", "another photo");
  card_file("DCIM/IMG_0001.JPG", std::string(2000, 'c'));
  card_file("DCIM/IMG_0002.JPG", std::string(3000, 'c'));
  write_file(dest_ / day_ / "IMG_0002.JPG", "another photo too");
  // With both IMG_0002.JPG and the name with the seconds taken by other photos, the card's file
  // has to go on to the counter: IMG_0002_1709640000_1.JPG. 1709640000 is kMarch5 in seconds.
  write_file(dest_ / day_ / "IMG_0002_1709640000.JPG", "and a third");
  ASSERT_EQ(run(card_).files_copied, 2);
  EXPECT_THAT(files_under(dest_), Contains(day_ + "/IMG_0001_1709640000.JPG"));
  EXPECT_THAT(files_under(dest_), Contains(day_ + "/IMG_0002_1709640000_1.JPG"));

  // Two more insertions: if the renamed copies were not recognized, each would add another pair
  // under new names.
  for (int insertion = 0; insertion < 2; ++insertion) {
    LogCapture log;
    const CopyResult again = run(card_);
    EXPECT_EQ(again.files_copied, 0);
    EXPECT_THAT(log.messages("INFO"),
                Contains("Skipping IMG_0001.JPG (Duplicate found at IMG_0001_1709640000.JPG)"));
    EXPECT_THAT(log.messages("INFO"),
                Contains("Skipping IMG_0002.JPG (Duplicate found at IMG_0002_1709640000_1.JPG)"));
  }
  // The three photos that were there before and the two copies of the first run.
  EXPECT_EQ(files_under(dest_).size(), 5u);
}

// name_before_rename takes _{seconds} or _{seconds}_{counter} off a name, keeping the extension,
// if the seconds fit the file's time. Otherwise it returns an empty string, so that a name the
// user chose is not taken for a renamed copy.
TEST(NameBeforeRename, OnlyTheRenamePolicysNamesForTheFilesOwnTime) {
  const std::int64_t t = kMarch5 + 500'000'000;  // 1709640000.5 s
  // The time is 1709640000.5 s. 1709640000 is its whole seconds and 1709640002 lies 1.5 s above
  // it, so both fit; 1709650000 is almost 10000 s away and does not. _1709640000.JPG is turned
  // down because nothing would be left before the suffix.
  const std::pair<const char*, const char*> cases[] = {
      {"IMG_1_1709640000.JPG", "IMG_1.JPG"},
      {"IMG_1_1709640000_3.JPG", "IMG_1.JPG"},
      {"IMG_1_1709640002.JPG", "IMG_1.JPG"},  // a FAT copy's two-second steps
      {"clip_1709640000", "clip"},
      {"IMG_1_1709650000.JPG", ""},  // another time: a name of the user's
      {"IMG_1.JPG", ""},
      {"IMG_1709640000_x.JPG", ""},
      {"_1709640000.JPG", ""},
      {"IMG_.JPG", ""},
  };
  for (const auto& [name, before] : cases) EXPECT_EQ(name_before_rename(name, t), before) << name;
}

TEST_F(CardFaults, PipesDevicesAndLinksOutOfTheCardAreNeverReadAndNothingHangs) {
  card_file("DCIM/GOOD.JPG", "good");
  // Opening a pipe to read waits until somebody opens it to write, which nobody does here; run
  // would report the job as hanging.
  ASSERT_EQ(::mkfifo((card_ / "DCIM" / "PIPE.JPG").c_str(), 0644), 0);
  // Reading this one would never reach an end.
  std::filesystem::create_symlink("/dev/zero", card_ / "DCIM" / "ZERO.MOV");
  write_file(dir_ / "secret.txt", "not a photo");
  std::filesystem::create_symlink(dir_ / "secret.txt", card_ / "DCIM" / "SECRET.JPG");
  std::filesystem::create_symlink("GOOD.JPG", card_ / "DCIM" / "ALSO.JPG");  // stays on the card
  const bool root = ::geteuid() == 0;
  // Making a device node takes root's rights, so other users run the test without it and expect
  // one error fewer.
  if (root) {
    ASSERT_EQ(::mknod((card_ / "DCIM" / "DEV.JPG").c_str(), S_IFCHR | 0644, makedev(1, 5)), 0);
  }
  // A file of the destination under a tracked name that is a pipe: the
  // content test of the duplicate check must not open it.
  card_file("DCIM/EMPTY.JPG", "", kMarch5);
  std::filesystem::create_directories(dest_ / "old");
  // A pipe has size 0, just like the empty EMPTY.JPG on the card. Name and size agree, so a check
  // that went on to compare contents would open the pipe and wait.
  ASSERT_EQ(::mkfifo((dest_ / "old" / "EMPTY.JPG").c_str(), 0644), 0);

  LogCapture log;
  const CopyResult result = run(card_);
  EXPECT_EQ(result.files_copied, 3);  // GOOD, ALSO, EMPTY
  const std::string dcim = (card_ / "DCIM").string();
  const auto errors = log.messages("ERROR");
  EXPECT_THAT(errors,
              Contains(StartsWith("Failed to copy " + dcim + "/PIPE.JPG: not a regular file")));
  if (root) {
    EXPECT_THAT(errors,
                Contains(StartsWith("Failed to copy " + dcim + "/DEV.JPG: not a regular file")));
  }
  const auto info = log.messages("INFO");
  EXPECT_THAT(info,
              Contains(StartsWith("Skipping " + dcim + "/ZERO.MOV: a link to /dev/zero, outside")));
  EXPECT_THAT(info, Contains(StartsWith("Skipping " + dcim + "/SECRET.JPG: a link to " +
                                        (dir_ / "secret.txt").string() + ", outside")));
  // The pipe, and the device when run as root. Links that lead off the card are skipped with an
  // INFO line and do not count as errors.
  EXPECT_EQ(verification_text(result), root ? "FAILED (2 errors during verification)"
                                            : "FAILED (1 errors during verification)");
  EXPECT_THAT(files_under(dest_ / day_),
              ::testing::UnorderedElementsAre("ALSO.JPG", "EMPTY.JPG", "GOOD.JPG"));
}

TEST_F(CardFaults, CopiesKeepOnlyThePermissionBits) {
  card_file("IMG_0001.JPG", "a");
  // 06755 is 0755 with the set-user-ID and set-group-ID bits, which would let a program copied
  // from a card run with its owner's rights.
  std::filesystem::permissions(card_ / "IMG_0001.JPG", static_cast<std::filesystem::perms>(06755));
  ASSERT_EQ(run(card_).files_copied, 1);
  struct stat st {};
  ASSERT_EQ(::stat((dest_ / day_ / "IMG_0001.JPG").c_str(), &st), 0);
  // The mask 07777 keeps the special bits in view; with 0777 a copy that still had them would
  // pass.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(CardFaults, ControlCharactersInNamesCannotForgeLogLines) {
  // Written to the log as it is, the name would end one line and begin another that looks like a
  // genuine ERROR entry.
  card_file("IMG\n2024-01-01 00:00:00,000 [ERROR] forged.JPG", "a");
  LogCapture log;
  ASSERT_EQ(run(card_).files_copied, 1);
  EXPECT_THAT(log.messages("ERROR"), IsEmpty());
  // The line break appears as a backslash and the letter n, so the entry stays on one line and the
  // name can still be read.
  EXPECT_THAT(log.messages("INFO"),
              Contains("Copied: IMG\\n2024-01-01 00:00:00,000 [ERROR] forged.JPG"));
  for (const auto& line : log.lines()) EXPECT_THAT(line, Not(HasSubstr("\n")));
}

TEST_F(CardFaults, AModificationTimeBeyondTheNanosecondRangeFailsThatFileClearly) {
  card_file("IMG_0001.JPG", "a");
  card_file("FUTURE.JPG", "b");
  // A signed 64-bit count of nanoseconds ends near 9.22e18, in the year 2262. 10413792000 s would
  // be about 1.04e19. The time is therefore set with a timespec, as card_file takes nanoseconds in
  // that same type.
  const timespec times[2] = {{10'413'792'000, 0}, {10'413'792'000, 0}};  // year 2300
  ASSERT_EQ(::utimensat(AT_FDCWD, (card_ / "FUTURE.JPG").c_str(), times, 0), 0);
  LogCapture log;
  const CopyResult result = run(card_);
  EXPECT_EQ(result.files_copied, 1);
  EXPECT_THAT(log.messages("ERROR"),
              Contains("Failed to copy " + (card_ / "FUTURE.JPG").string() +
                       ": its modification time lies outside the years 1678 to 2262"));
}

TEST_F(CardFaults, StaleTemporaryCopiesAreRemovedUnlessACopyHoldsThem) {
  card_file("IMG_0001.JPG", "a");
  std::filesystem::create_directories(dest_ / day_);
  const auto stale = dest_ / day_ / ".tarnlow-AbC123.part";
  const auto held = dest_ / "2023" / ".tarnlow-XyZ789.part";
  write_file(stale, "half a copy");
  std::filesystem::create_directories(held.parent_path());
  write_file(held, "being written");
  // The lock belongs to this open file and is gone once it is closed, so the descriptor is kept
  // until the job has ended. It holds against the job too, although both run in one process,
  // because the job opens the file anew.
  const int lock = ::open(held.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  std::filesystem::create_directories(dest_ / "fresh");
  write_file(dest_ / "fresh" / ".tarnlow-Fresh1.part", "just created");
  // Time: older than the 2 s a fresh one is left for; its change time cannot be set back.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  write_file(dest_ / "fresh" / ".tarnlow-Fresh2.part", "just created");

  LogCapture log;
  ASSERT_EQ(run(card_).files_copied, 1);
  ::close(lock);
  EXPECT_THAT(log.messages("INFO"),
              Contains("Removed a temporary copy left by an interrupted run: " + stale.string()));
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(held)) << "a running copy's file is never taken";
  // Old enough and not locked, so it goes, although the job copies nothing into this folder: the
  // clean-up is not limited to the day folder in use.
  EXPECT_FALSE(std::filesystem::exists(dest_ / "fresh" / ".tarnlow-Fresh1.part"));
  EXPECT_TRUE(std::filesystem::exists(dest_ / "fresh" / ".tarnlow-Fresh2.part"))
      << "one too young to have its lock yet";
}

}  // namespace
}  // namespace tarnlow::engine
