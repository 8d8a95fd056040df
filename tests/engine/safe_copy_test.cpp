/*
 * Copies files through copy_to_temp, verifies them with verify_copies and puts them in place with
 * place_copy, checking what is on the disk after the steps. A TempCopy carries the state between
 * the calls: copying fills it, verification reads the file it names, and that name is gone once
 * the copy is placed or its owner is destroyed. The page-cache and peak-memory tests rest on POSIX
 * calls, so Windows reports one skipped test instead.
 */
#include "engine/internal/safe_copy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "hash/file_hash.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tarnlow::engine {
namespace {

using tarnlow::testing::mtime_ns_of;
using tarnlow::testing::read_file;
using tarnlow::testing::set_mtime_ns;
using tarnlow::testing::TempDir;
using tarnlow::testing::write_file;

// The copy read again from its device beside the source, as a job verifies
// one: *equal when both hash alike and hold exactly size bytes.
Status verify_copy(const std::filesystem::path& source, const TempCopy& copy, std::uintmax_t size,
                   bool* equal) {
  const Verified verified = verify_copies(source, {}, {&copy}, size, {});
  *equal = verified.source_equal && verified.copy_equal[0];
  // The source's failure is returned ahead of the copy's, and *equal has been written by then
  // whichever status comes back.
  if (!verified.source.is_ok()) return verified.source;
  return verified.copy_status[0];
}

// The file as a card scan sees it; nothing for a missing one.
FileInfo scanned(const std::filesystem::path& path) {
  FileInfo info;
  // The result is not checked: for a missing file it is copy_to_temp that has to fail, as the
  // gone.jpg case expects.
  stat_file(path, &info);
  return info;
}

#ifndef _WIN32
// Pages of the file now in the page cache (what util-linux fincore prints).
std::size_t resident_pages(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  ::fstat(fd, &st);
  const auto size = static_cast<std::size_t>(st.st_size);
  // Mapping reads nothing by itself, since pages load when touched, so measuring does not fill the
  // cache. The file must not be empty, because mmap refuses a length of zero. The mapping outlives
  // the closed descriptor.
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // One byte per page, rounded up: with 4096-byte pages, 8 MiB gives 2048 entries, and a tail of 5
  // more bytes would add one.
  std::vector<unsigned char> in_core((size + page - 1) / page);
  ::mincore(map, size, in_core.data());
  ::munmap(map, size);
  std::size_t resident = 0;
  // Bit 0 of a mincore entry says whether the page is resident; the other bits carry no defined
  // meaning.
  for (unsigned char c : in_core) resident += c & 1;
  return resident;
}
#endif

TEST(SafeCopy, ACopyKeepsBytesModeAndNanosecondTimesAndAppearsOnlyWhenPlaced) {
  TempDir dir;
  // The 5 bytes past 3 MiB catch a copy that handles whole blocks and drops the tail. The pattern
  // runs 0, 7, 14 up to 252, then 3, and goes through all 256 values before it repeats.
  std::string bytes(3 * 1048576 + 5, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 256);
  const auto source = dir / "IMG_0001.CR3";
  write_file(source, bytes);
  std::filesystem::permissions(
      source, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  // Set after the write, which would otherwise move the time. The 123456789 ns part shows up a
  // copy that keeps whole seconds.
  set_mtime_ns(source, 1'709'650'000'123'456'789);
  std::filesystem::create_directory(dir / "day");

  TempCopy copy;
  ASSERT_TRUE(copy_to_temp(source, scanned(source), dir / "day", &copy).is_ok());
  EXPECT_THAT(copy.path().filename().string(),
              tarnlow::testing::MatchesWholly("\\.tarnlow-.{6}\\.part"));
  EXPECT_FALSE(std::filesystem::exists(dir / "day" / "IMG_0001.CR3"));
  bool equal = false;
  ASSERT_TRUE(verify_copy(source, copy, scanned(source).size, &equal).is_ok());
  EXPECT_TRUE(equal);
  // Taken before placing, so the old name can be checked whatever the TempCopy holds afterwards.
  const auto temp_path = copy.path();
  ASSERT_TRUE(place_copy(copy, dir / "day" / "IMG_0001.CR3", false).is_ok());
  EXPECT_FALSE(std::filesystem::exists(temp_path));
  EXPECT_EQ(read_file(dir / "day" / "IMG_0001.CR3"), bytes);
  EXPECT_EQ(mtime_ns_of(dir / "day" / "IMG_0001.CR3"),
            tarnlow::testing::as_stored(1'709'650'000'123'456'789));
#ifndef _WIN32  // Windows keeps no POSIX mode
  EXPECT_EQ(std::filesystem::status(dir / "day" / "IMG_0001.CR3").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
#endif
}

TEST(SafeCopy, PlacingNeverOverwritesUnlessAskedAndAnUnplacedCopyRemovesItself) {
  TempDir dir;
  write_file(dir / "a.jpg", "new");
  write_file(dir / "taken.jpg", "old");
  std::filesystem::path temp_path;
  {
    // Declared in this block so that its destructor runs before the check that the temporary file
    // is gone.
    TempCopy copy;
    ASSERT_TRUE(copy_to_temp(dir / "a.jpg", scanned(dir / "a.jpg"), dir.path(), &copy).is_ok());
    temp_path = copy.path();
    // A refusal touches neither file: the target keeps its bytes and the temporary copy stays
    // until its owner goes.
    const Status refused = place_copy(copy, dir / "taken.jpg", false);
    EXPECT_EQ(refused.os_error(), std::errc::file_exists);
    EXPECT_EQ(read_file(dir / "taken.jpg"), "old");
    EXPECT_TRUE(std::filesystem::exists(temp_path));
  }
  EXPECT_FALSE(std::filesystem::exists(temp_path));

  TempCopy copy;
  ASSERT_TRUE(copy_to_temp(dir / "a.jpg", scanned(dir / "a.jpg"), dir.path(), &copy).is_ok());
  ASSERT_TRUE(place_copy(copy, dir / "taken.jpg", true).is_ok());
  EXPECT_EQ(read_file(dir / "taken.jpg"), "new");
}

#ifdef _WIN32
TEST(SafeCopy, PageCacheAndPeakMemoryCasesNeedPosix) {
  GTEST_SKIP() << "skipped on Windows: mincore, getrusage and sparse files by ftruncate";
}
#else
TEST(SafeCopy, VerificationReadsFromTheDeviceNotThePageCache) {
  TempDir dir;
  const std::string bytes(8 * 1048576, 'p');
  write_file(dir / "src.mov", bytes);
  // A card's files are on the card, not waiting in the cache to be written:
  // only clean pages can be dropped, and a busy machine may not have written
  // this one back by itself yet.
  const int source = ::open((dir / "src.mov").c_str(), O_RDONLY | O_CLOEXEC);
  // A read-only descriptor is enough: fsync flushes the file's dirty pages whichever descriptor
  // wrote them.
  ASSERT_EQ(::fsync(source), 0);
  ::close(source);
  std::filesystem::create_directory(dir / "out");
  TempCopy copy;
  ASSERT_TRUE(copy_to_temp(dir / "src.mov", scanned(dir / "src.mov"), dir / "out", &copy).is_ok());
  bool equal = false;
  ASSERT_TRUE(verify_copy(dir / "src.mov", copy, scanned(dir / "src.mov").size, &equal).is_ok());
  ASSERT_TRUE(equal);
  // Flushed, then dropped: nothing of the copy or the source stays cached.
  EXPECT_EQ(resident_pages(copy.path()), 0u);
  EXPECT_EQ(resident_pages(dir / "src.mov"), 0u);

  // The measure sees cached pages: an ordinary read leaves them there.
  std::string hex;
  // Without this contrast, a resident_pages that returned zero for everything would pass the two
  // checks above.
  ASSERT_TRUE(hash::get_full_hash(copy.path(), &hex).is_ok());
  EXPECT_GT(resident_pages(copy.path()), 0u);
}
#endif

TEST(SafeCopy, AMissingSourceOrFolderFailsAndLeavesNothing) {
  TempDir dir;
  TempCopy copy;
  const Status missing =
      copy_to_temp(dir / "gone.jpg", scanned(dir / "gone.jpg"), dir.path(), &copy);
  EXPECT_FALSE(missing.is_ok());
  EXPECT_THAT(missing.message(), ::testing::HasSubstr("gone.jpg"));
  write_file(dir / "a.jpg", "x");
  EXPECT_FALSE(
      copy_to_temp(dir / "a.jpg", scanned(dir / "a.jpg"), dir / "no-folder", &copy).is_ok());
  EXPECT_TRUE(copy.path().empty());
  // The one entry is a.jpg; a temporary file left by either failed copy would make it two.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(SafeCopy, AStopRequestEndsACopyAndLeavesNoTemporaryFile) {
  TempDir dir;
  std::filesystem::create_directory(dir / "out");
  write_file(dir / "clip.mov", "");
  std::filesystem::resize_file(dir / "clip.mov", 64 << 20);
  std::stop_source stop;
  // Requested before the copy starts, so the outcome does not depend on how fast the disk is.
  stop.request_stop();
  TempCopy copy;
  const Status status = copy_to_temp(dir / "clip.mov", scanned(dir / "clip.mov"), dir / "out",
                                     &copy, stop.get_token());
  EXPECT_FALSE(status.is_ok());
  EXPECT_EQ(status.os_error(), std::make_error_code(std::errc::operation_canceled));
  EXPECT_TRUE(copy.path().empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
}

#ifndef _WIN32
long peak_rss_kib() {
  // ru_maxrss is the highest point the process has reached and does not fall, so the difference of
  // two readings is growth beyond the earlier peak.
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(SafeCopy, AMultiGigabyteFileIsStreamedInFlatMemory) {
  TempDir dir;
  const auto source = dir / "CLIP.MXF";
  {
    const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{2} << 30), 0);  // 2 GiB, sparse: cheap to make
    // Real bytes at the very end, from offset 2147483645, so that a copy losing the tail would not
    // compare equal.
    ASSERT_EQ(::pwrite(fd, "end", 3, (off_t{2} << 30) - 3), 3);
    ::close(fd);
  }
  std::filesystem::create_directory(dir / "out");
  const long before = peak_rss_kib();
  TempCopy copy;
  ASSERT_TRUE(copy_to_temp(source, scanned(source), dir / "out", &copy).is_ok());
  bool equal = false;
  ASSERT_TRUE(verify_copy(source, copy, scanned(source).size, &equal).is_ok());
  EXPECT_TRUE(equal);
  EXPECT_EQ(std::filesystem::file_size(copy.path()), std::uintmax_t{2} << 30);
  // Covers copying and verifying together. The limit of 65536 KiB is 64 MiB, a thirty-second of
  // the file, so holding the whole file in memory would exceed it.
  EXPECT_LT(peak_rss_kib() - before, 64 * 1024) << "KiB of peak memory added by the copy";
}
#endif

}  // namespace
}  // namespace tarnlow::engine
