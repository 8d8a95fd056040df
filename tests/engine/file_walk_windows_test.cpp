// Windows' own listing of a folder: a file's time to the 100 ns the system
// keeps (two photos 0.12 s apart stay apart), and its name as UTF-8,
// whatever the system's code page.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/file_walk.h"
#include "support/fixtures.h"

namespace tarnlow::engine {
namespace {

constexpr std::int64_t kMarch5Ns = 1'709'640'000LL * 1'000'000'000;  // 2024-03-05 12:00 UTC

FILETIME file_time(std::int64_t unix_ns) {
  const auto steps = static_cast<std::uint64_t>(unix_ns / 100 + 116'444'736'000'000'000LL);
  return {static_cast<DWORD>(steps & 0xffffffffu), static_cast<DWORD>(steps >> 32)};
}

void make_file(const std::filesystem::path& path, std::int64_t mtime_ns) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, "abc", 3, &written, nullptr));
  const FILETIME time = file_time(mtime_ns);
  ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &time));
  CloseHandle(file);
}

TEST(WindowsFolderListing, TimesToTheTenthOfAMicrosecondAndNamesAsUtf8) {
  wchar_t temp[MAX_PATH + 1] = {};
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  const std::filesystem::path folder =
      std::filesystem::path(temp) / (L"tarnlow-walk-" + std::to_wstring(GetCurrentProcessId()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / L"DCIM");
  struct Case {
    std::wstring name;
    std::string utf8;
    std::int64_t mtime_ns;
  };
  const std::vector<Case> cases = {
      {L"IMG_0001.JPG", "IMG_0001.JPG", kMarch5Ns},
      {L"IMG_0002.JPG", "IMG_0002.JPG", kMarch5Ns + 123'456'700},
      {L"Zo\u00eb.jpg", "Zo\xc3\xab.jpg", kMarch5Ns + 2'200'000'000},
      {L"\u5199\u771f.jpg", "\xe5\x86\x99\xe7\x9c\x9f.jpg", kMarch5Ns + 2'212'345'600},
  };
  for (const Case& c : cases) make_file(folder / L"DCIM" / c.name, c.mtime_ns);

  std::map<std::string, std::int64_t> seen;
  walk_files(
      folder, [](std::string_view) { return true; },
      [&](const std::string&, std::string_view name, const FileInfo& info) {
        seen[std::string(name)] = info.mtime_ns;
      },
      {});
  ASSERT_EQ(seen.size(), cases.size());
  for (const Case& c : cases) {
    ASSERT_TRUE(seen.contains(c.utf8)) << c.utf8;
    EXPECT_EQ(seen.at(c.utf8), c.mtime_ns) << c.utf8;
    FileInfo info;
    ASSERT_TRUE(stat_file(folder / L"DCIM" / c.name, &info)) << c.utf8;
    EXPECT_EQ(info.mtime_ns, c.mtime_ns) << c.utf8;
    EXPECT_EQ(info.size, 3u);
  }
  std::filesystem::remove_all(folder);
}

// A file rewritten with its time put back: only its change time tells, in
// the listing and in its own stat alike.
TEST(WindowsFolderListing, ARewriteWithTheTimePutBackShowsInTheChangeTime) {
  wchar_t temp[MAX_PATH + 1] = {};
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  const std::filesystem::path folder =
      std::filesystem::path(temp) / (L"tarnlow-change-" + std::to_wstring(GetCurrentProcessId()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const auto file = folder / L"IMG_0001.JPG";
  const auto listed = [&] {
    FileInfo found;
    walk_files(
        folder, [](std::string_view) { return true; },
        [&](const std::string&, std::string_view, const FileInfo& info) { found = info; }, {});
    return found;
  };
  make_file(file, kMarch5Ns);
  const FileInfo before = listed();
  FileInfo stat_before;
  ASSERT_TRUE(stat_file(file, &stat_before));
  EXPECT_NE(before.ctime_ns, 0);
  EXPECT_EQ(stat_before.ctime_ns, before.ctime_ns);
  Sleep(1100);  // change times of some file systems count whole seconds
  make_file(file, kMarch5Ns);
  const FileInfo after = listed();
  EXPECT_EQ(after.mtime_ns, before.mtime_ns);
  EXPECT_GT(after.ctime_ns, before.ctime_ns);
  FileInfo stat_after;
  ASSERT_TRUE(stat_file(file, &stat_after));
  EXPECT_EQ(stat_after.ctime_ns, after.ctime_ns);
  std::filesystem::remove_all(folder);
}

// A link to a folder is a reparse point to Windows (Wine shows the host's
// links so): never entered, so a card's link cannot bring in what is not on
// the card.
TEST(WindowsFolderListing, AFolderLinkIsNotEntered) {
  wchar_t temp[MAX_PATH + 1] = {};
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  const std::filesystem::path root =
      std::filesystem::path(temp) / (L"tarnlow-links-" + std::to_wstring(GetCurrentProcessId()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / L"card" / L"DCIM");
  std::filesystem::create_directories(root / L"outside");
  make_file(root / L"card" / L"DCIM" / L"IMG_0001.JPG", kMarch5Ns);
  make_file(root / L"outside" / L"IMG_9999.JPG", kMarch5Ns);
  // Made by the host: mingw's library and Wine make no links.
  int status = -1;
  testing::run_program(
      {"ln", "-s", (root / L"outside").string(), (root / L"card" / L"DCIM" / L"linked").string()},
      &status);
  if (status != 0) GTEST_SKIP() << "no host tool to make a link with (not under Wine)";
  std::vector<std::string> seen;
  walk_files(
      root / L"card", [](std::string_view) { return true; },
      [&](const std::string&, std::string_view name, const FileInfo&) { seen.emplace_back(name); },
      {});
  EXPECT_EQ(seen, std::vector<std::string>{"IMG_0001.JPG"});
  testing::run_program({"rm", (root / L"card" / L"DCIM" / L"linked").string()});
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace tarnlow::engine
