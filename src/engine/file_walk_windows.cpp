// Folders listed with the system's own calls: mingw's std::filesystem keeps
// a file's time to the second (two photos 2.2 s apart would be one), reads
// no links, and takes a UTF-8 name byte by byte.
#include <windows.h>

#include <cstdint>
#include <string>
#include <system_error>

#include "engine/internal/folder_listing.h"

namespace tarnlow::engine {
namespace {

// Two passes: the first call only measures, counting the closing zero, and the second fills the
// string. "a.jpg" measures 6, so the string gets 5 characters and the zero lands on its own
// terminator. A size of 0 (failure) or 1 (no text) gives an empty string.
std::string utf8_of(const wchar_t* wide) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string text(static_cast<std::size_t>(size - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
  return text;
}

// FILETIME counts 100 ns steps since 1601.
std::int64_t unix_ns(const FILETIME& time) {
  // The steps between the start of 1601 and the start of 1970, where Unix time begins.
  constexpr std::int64_t kFrom1601 = 116'444'736'000'000'000;  // in 100 ns steps
  const std::int64_t steps = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  // A time one second into 1970 leaves 10,000,000 steps, which gives 1,000,000,000 ns; times
  // before 1970 come out negative.
  return (steps - kFrom1601) * 100;
}

// Each size arrives as two 32-bit halves. The high one is widened before the shift, since shifting
// a 32-bit value by 32 is undefined; high 1 and low 0 make 4,294,967,296 bytes.
FileInfo info_of(DWORD size_high, DWORD size_low, const FILETIME& written) {
  FileInfo info;
  info.size = (static_cast<std::uintmax_t>(size_high) << 32) | size_low;
  info.mtime_ns = unix_ns(written);
  return info;
}

std::string system_message(DWORD error) {
  return std::system_category().message(static_cast<int>(error));
}

}  // namespace

bool stat_file(const std::filesystem::path& path, FileInfo* info) {
  // Through a link to its target, as stat() does.
  const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION data{};
  const bool got = GetFileInformationByHandle(file, &data) != 0;
  CloseHandle(file);
  // The backup-semantics flag lets a folder be opened as well, so folders are turned away here.
  // *info is written only on success.
  if (!got || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  *info = info_of(data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime);
  return true;
}

FolderListing list_folder(const std::filesystem::path& folder,
                          const std::function<bool(std::string_view name)>& wanted,
                          const WalkOptions& options) {
  const std::filesystem::path& confine_links_to = options.confine_links_to;
  using Kind = WalkProblem::Kind;
  FolderListing listing;
  listing.prefix = folder.string();
  // A drive root such as "D:\" already ends in a separator and stays as it is, while "D:\a"
  // becomes "D:\a\", so a name can simply be appended.
  if (!listing.prefix.empty() && listing.prefix.back() != '\\' && listing.prefix.back() != '/') {
    listing.prefix.push_back('\\');
  }
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Nothing matched at all, as in an empty drive root, which has no "." entry: an empty listing,
    // not a problem.
    if (error != ERROR_FILE_NOT_FOUND) {
      listing.problems.push_back({Kind::kUnreadable, folder.string(),
                                  "the folder cannot be listed: " + system_message(error)});
    }
    return listing;
  }
  do {
    const std::wstring_view wide_name(found.cFileName);
    // In a do-while, continue jumps to the condition, so every skipped entry still checks for
    // cancellation and fetches the next one.
    if (wide_name == L"." || wide_name == L"..") continue;
    const bool is_folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A reparse point: a link or a junction (a mount point too).
    const bool is_link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const std::filesystem::path entry = folder / found.cFileName;
    if (is_folder) {
      if (!is_link) listing.subfolders.push_back(entry);  // linked folders are not entered
      continue;
    }
    std::string name = utf8_of(found.cFileName);
    if (!wanted(name)) continue;
    // Built before the name is moved into the listing, because the problem reports below need it.
    const std::string path = listing.prefix + name;
    if (is_link) {
      // Where it leads cannot be told here (mingw's library resolves no
      // links): confined, a link is never followed.
      if (!confine_links_to.empty()) {
        listing.problems.push_back({Kind::kLinkOutside, path, "a link, not followed"});
        continue;
      }
      // The search data describes the link itself, so size and time are asked for again through
      // it.
      FileInfo info;  // its target's
      if (!stat_file(entry, &info)) {
        listing.problems.push_back(
            {Kind::kUnreadable, path, "cannot be read: " + system_message(GetLastError())});
        continue;
      }
      listing.files.push_back({std::move(name), info});
      continue;
    }
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) {
      listing.problems.push_back({Kind::kNotRegular, path, "not a regular file"});
      continue;
    }
    listing.files.push_back(
        {std::move(name), info_of(found.nFileSizeHigh, found.nFileSizeLow, found.ftLastWriteTime)});
  } while (!options.cancel.stop_requested() && FindNextFileW(search, &found) != 0);
  // Read before FindClose, which may overwrite it. After a cancellation no search call has failed
  // and the value means nothing, so the stop is tested first; the partial listing is then returned
  // without a problem.
  const DWORD error = GetLastError();
  FindClose(search);
  if (!options.cancel.stop_requested() && error != ERROR_NO_MORE_FILES) {
    listing.problems.push_back({Kind::kUnreadable, folder.string(),
                                "the folder cannot be listed: " + system_message(error)});
  }
  return listing;
}

}  // namespace tarnlow::engine
