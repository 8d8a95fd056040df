/*
 * Makes and removes the tests' temporary folders, and reads, writes, dates and lists the files in
 * them. put_file builds on write_file and set_mtime_ns, and TempDir on make_unique_folder. Times
 * pass as nanoseconds since the Unix epoch on both systems, and are converted to and from the
 * system's own form only in set_mtime_ns and mtime_ns_of.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <random>
#else
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace tarnlow::testing {

std::filesystem::path make_unique_folder(const std::string& prefix) {
#ifdef _WIN32
  // A folder with a random name: creating it fails when the name is taken.
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto candidate = std::filesystem::temp_directory_path() /
                           (prefix + std::to_string(random()) + std::to_string(random()));
    // False means that the name exists already, so another is tried; other errors throw.
    if (std::filesystem::create_directory(candidate)) return candidate;
  }
  throw std::runtime_error("cannot make a temporary folder");
#else
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  // mkdtemp replaces the X characters in place, so pattern then holds the name of the folder it
  // made.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
#endif
}

TempDir::TempDir() : path_(make_unique_folder("tarnlow-test-")) {}

TempDir::~TempDir() {
  std::error_code ec;
  // Folders made read-only by a test must become writable again to be
  // removed; on Windows read-only files too (there are no links to follow).
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
#ifdef _WIN32
    const bool may_be_read_only = true;
#else
    // On POSIX, removing a file needs write permission on its folder, not on the file.
    const bool may_be_read_only = it->is_directory(ec);
#endif
    if (may_be_read_only) {
      // Done before the iterator moves on, since the next step has to open this folder to enter
      // it.
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  // The walk yields what is below path_ but not path_ itself.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

// Uses EXPECT because ASSERT cannot return from a function with a result; an unreadable file gives
// an empty string after the failure is recorded.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A failed ASSERT leaves only this function, and the caller carries on.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

#ifdef _WIN32
namespace {
// FILETIME counts 100 ns from 1601-01-01.
constexpr std::int64_t kUnixEpochIn100ns = 116'444'736'000'000'000;

// Closes the handle also when an ASSERT returns early.
struct FileHandle {
  HANDLE handle;
  ~FileHandle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
}  // namespace

void set_mtime_ns(const std::filesystem::path& path, std::int64_t mtime_ns) {
  // FILE_FLAG_BACKUP_SEMANTICS lets the call open folders as well as files.
  const FileHandle file{CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  ASSERT_NE(file.handle, INVALID_HANDLE_VALUE) << path;
  // kMarch5, for example, gives 17'096'400'000'000'000 steps since 1970 and so
  // 133'541'136'000'000'000 since 1601. Anything below 100 ns is dropped: 1'234 ns is stored as 12
  // steps and reads back as 1'200, as as_stored predicts.
  const auto ticks = static_cast<std::uint64_t>(mtime_ns / 100 + kUnixEpochIn100ns);
  const FILETIME when{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  ASSERT_TRUE(SetFileTime(file.handle, nullptr, &when, &when)) << path;
}

std::int64_t mtime_ns_of(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  EXPECT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) << path;
  const auto ticks = (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                     data.ftLastWriteTime.dwLowDateTime;
  return (static_cast<std::int64_t>(ticks) - kUnixEpochIn100ns) * 100;
}
#else
void set_mtime_ns(const std::filesystem::path& path, std::int64_t mtime_ns) {
  // Splits into whole seconds and the rest: 1'500'000'000 becomes 1 s and 500'000'000 ns.
  const timespec when{static_cast<time_t>(mtime_ns / 1'000'000'000),
                      static_cast<long>(mtime_ns % 1'000'000'000)};
  const timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::int64_t mtime_ns_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}
#endif

// The time is set last, because writing would change it again.
void put_file(const std::filesystem::path& path, std::string_view bytes, std::int64_t mtime_ns) {
  std::filesystem::create_directories(path.parent_path());
  write_file(path, bytes);
  set_mtime_ns(path, mtime_ns);
}

std::vector<std::string> files_under(const std::filesystem::path& root) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // A separate error code, so that an entry whose type cannot be read is skipped without ending
    // the walk.
    std::error_code type_ec;
    if (it->is_regular_file(type_ec)) {
      // '/' between folders and UTF-8 names on every system, as tests spell them.
      const std::u8string name = std::filesystem::relative(it->path(), root).generic_u8string();
      // The name is made of char8_t, so its bytes are copied one by one into a plain string.
      found.emplace_back(name.begin(), name.end());
    }
  }
  // Directory order is unspecified. Sorting is by bytes, so "B" comes before "a", and "a-b" before
  // "a/b".
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace tarnlow::testing
