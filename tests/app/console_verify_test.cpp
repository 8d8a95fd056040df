// "tarnlow-console verify FOLDER" as a person runs it: a destination with
// an ASC MHL history checked, a rotten file, a missing and an unrecorded
// one found, and the exit code a script can act on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "ascmhl/hashes.h"
#include "ascmhl/history.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace tarnlow {
namespace {

using tarnlow::testing::read_file;
using tarnlow::testing::run_program;
using tarnlow::testing::run_quietly;
using tarnlow::testing::TempDir;
using tarnlow::testing::write_file;
using ::testing::HasSubstr;

std::string verify(const std::filesystem::path& folder, int* status) {
  return run_program({TARNLOW_CONSOLE_EXE, "verify", folder.string()}, status);
}

TEST(ConsoleVerify, EveryFileMatchesUntilOneRotsGoesOrComesUnrecorded) {
  TempDir dir;
  const auto root = dir / "Photos";
  std::vector<ascmhl::HashEntry> entries;
  for (const std::string name : {"IMG_0001.JPG", "IMG_0002.JPG"}) {
    std::filesystem::create_directories(root / "2024");
    const std::string bytes(4096, name.back());
    write_file(root / "2024" / name, bytes);
    struct stat info {};
    ::stat((root / "2024" / name).c_str(), &info);
    entries.push_back({.path = "2024/" + name,
                       .size = bytes.size(),
                       .modified = info.st_mtime,
                       .xxh128 = ascmhl::xxh128_hex(bytes)});
  }
  ascmhl::add_generation(root, entries, {"Tarnlow", "1.3.2", "host"}, 1709640000);

  int status = -1;
  std::string said = verify(root, &status);
  EXPECT_EQ(status, 0) << said;
  EXPECT_THAT(said, HasSubstr("2 of 2 files match their history in " + root.string() + "."));

  std::string bytes = read_file(root / "2024/IMG_0001.JPG");
  bytes[100] = static_cast<char>(bytes[100] ^ 0x04);
  write_file(root / "2024/IMG_0001.JPG", bytes);
  std::filesystem::remove(root / "2024/IMG_0002.JPG");
  write_file(root / "2024/IMG_0003.JPG", "new");
  said = verify(root, &status);
  EXPECT_EQ(status, 1) << said;
  EXPECT_THAT(said, HasSubstr("CHANGED: 2024/IMG_0001.JPG (xxh128 "));
  EXPECT_THAT(said, HasSubstr("MISSING: 2024/IMG_0002.JPG\n"));
  EXPECT_THAT(said, HasSubstr("UNRECORDED: 2024/IMG_0003.JPG\n"));
  EXPECT_THAT(said, HasSubstr("0 of 3 files match"));

  // Nothing to check: exit 2, and a word on standard error.
  EXPECT_EQ(run_quietly({TARNLOW_CONSOLE_EXE, "verify", (dir / "none").string()}), 2);
  std::filesystem::create_directories(dir / "plain");
  EXPECT_EQ(run_quietly({TARNLOW_CONSOLE_EXE, "verify", (dir / "plain").string()}), 2);
  EXPECT_EQ(run_quietly({TARNLOW_CONSOLE_EXE, "verify"}), 2);
  EXPECT_EQ(run_quietly({TARNLOW_CONSOLE_EXE, "--help"}), 2);
}

}  // namespace
}  // namespace tarnlow
