/*
 * Checks that one read of a source file fills a copy in each of several destination folders and
 * gives the digest of what was read. Each test makes a source and its folders, hands the source's
 * stat to FanOutCopier::copy and examines the FanOut that comes back: one status for the source,
 * then a status and a copy per destination, in the order of the folders passed in.
 */
#include "engine/internal/fan_out_copy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hash/file_hash.h"
#include "support/fixtures.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tarnlow::engine {
namespace {

using tarnlow::testing::read_file;
using tarnlow::testing::TempDir;
using tarnlow::testing::write_file;
using ::testing::HasSubstr;

FileInfo scanned(const std::filesystem::path& path) {
  FileInfo info;
  stat_file(path, &info);
  return info;
}

std::vector<std::filesystem::path> folders(const TempDir& dir, int count) {
  std::vector<std::filesystem::path> made;
  for (int i = 0; i < count; ++i) {
    made.push_back(dir / ("dest" + std::to_string(i)));
    std::filesystem::create_directories(made.back());
  }
  return made;
}

// A file larger than the buffer pool goes round the pool; every
// copy and the digest of the one read are the file's.
TEST(FanOutCopy, AFileLargerThanThePoolReachesEveryCopyWhole) {
  TempDir dir;
  // Every piece different, so that a piece written twice or skipped shows.
  std::string bytes;
  // Pieces 0 to 9 are exactly kCopyBlock bytes long, later ones longer by their extra digits. The
  // fill byte comes round again after 256 pieces, but the number at the end still tells them
  // apart.
  for (std::size_t piece = 0; bytes.size() < FanOutCopier::kPoolBytes + (3 << 20); ++piece) {
    bytes += std::string(kCopyBlock - 1, static_cast<char>(piece)) + std::to_string(piece);
  }
  bytes += "tail";
  write_file(dir / "MVI_0001.MOV", bytes);
  const auto dests = folders(dir, 3);
  std::uintmax_t last_told = 0;
  FanOutCopier copier;
  FanOut read = copier.copy(dir / "MVI_0001.MOV", scanned(dir / "MVI_0001.MOV"), dests, true, {},
                            [&](std::uintmax_t so_far) { last_told = so_far; });
  ASSERT_TRUE(read.source.is_ok()) << read.source.message();
  std::string expected;
  ASSERT_TRUE(hash::get_full_hash(dir / "MVI_0001.MOV", &expected).is_ok());
  EXPECT_EQ(read.digest, expected);
  EXPECT_EQ(last_told, 2 * bytes.size()) << "the copy's read, then the second read";
  for (std::size_t i = 0; i < dests.size(); ++i) {
    ASSERT_TRUE(read.copy_status[i].is_ok()) << read.copy_status[i].message();
    EXPECT_EQ(read_file(read.copies[i].path()), bytes);
  }
}

// A destination that cannot be written fails alone.
TEST(FanOutCopy, AFailingDestinationFailsAlone) {
  TempDir dir;
  write_file(dir / "IMG_0001.JPG", std::string(3 << 20, 'j'));
  auto dests = folders(dir, 2);
  // This folder is never made, so the first destination fails. Statuses keep the order of the
  // folders: index 0 must hold the error and index 1 a whole copy.
  dests[0] = dir / "gone";
  FanOutCopier copier;
  FanOut read = copier.copy(dir / "IMG_0001.JPG", scanned(dir / "IMG_0001.JPG"), dests, true, {});
  EXPECT_TRUE(read.source.is_ok());
  EXPECT_THAT(read.copy_status[0].message(), tarnlow::testing::SaysNotFound());
  ASSERT_TRUE(read.copy_status[1].is_ok());
  EXPECT_EQ(read_file(read.copies[1].path()), std::string(3 << 20, 'j'));
}

}  // namespace
}  // namespace tarnlow::engine
