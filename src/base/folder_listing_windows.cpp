// Folders listed with the system's own calls: mingw's std::filesystem keeps
// a file's time to the second (two photos 2.2 s apart would be one), reads
// no links, and takes a UTF-8 name byte by byte. The listing also gives each
// file's change time, which FindFirstFile leaves out: without it no record
// could vouch for a copy (a file rewritten with its time put back shows
// only there).
#include <windows.h>

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "base/file_io.h"
#include "base/folder_listing.h"
#include "base/os.h"

namespace tarnlow {
namespace {

std::string utf8_of(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int length = static_cast<int>(wide.size());
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, text.data(), size, nullptr, nullptr);
  return text;
}

struct Handle {
  HANDLE value;
  ~Handle() {
    if (value != INVALID_HANDLE_VALUE) CloseHandle(value);
  }
};

// FILETIME counts 100 ns steps since 1601.
std::int64_t unix_ns(const FILETIME& time) {
  constexpr std::int64_t kFrom1601 = 116'444'736'000'000'000;  // in 100 ns steps
  const std::int64_t steps = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  return (steps - kFrom1601) * 100;
}

std::int64_t unix_ns(const LARGE_INTEGER& time) {
  FILETIME as_filetime{static_cast<DWORD>(time.QuadPart), static_cast<DWORD>(time.QuadPart >> 32)};
  return unix_ns(as_filetime);
}

// A change time of 0 is none the file system keeps.
std::int64_t change_ns(const LARGE_INTEGER& time) { return time.QuadPart == 0 ? 0 : unix_ns(time); }

std::string system_message(DWORD error) {
  return std::system_category().message(static_cast<int>(error));
}

// False with the system's last error set, or with none for a folder.
bool stat_or_last_error(const std::filesystem::path& path, FileInfo* info, bool* folder) {
  *folder = false;
  // Through a link to its target, as stat() does.
  const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const Handle closed{file};
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard)) {
    return false;
  }
  if (standard.Directory) {
    *folder = true;
    return false;
  }
  *info = {};
  info->size = static_cast<std::uintmax_t>(standard.EndOfFile.QuadPart);
  info->mtime_ns = unix_ns(basic.LastWriteTime);
  info->ctime_ns = change_ns(basic.ChangeTime);
  return true;
}

}  // namespace

Status stat_natively(const std::filesystem::path& path, FileInfo* info) {
  bool folder = false;
  if (stat_or_last_error(path, info, &folder)) return Status::ok();
  if (folder) {
    return Status::error("not a regular file: '" + utf8_text(path) + "'",
                         std::make_error_code(std::errc::invalid_argument));
  }
  return os_error(last_os_error(), path);
}

namespace {

void add_entry(FolderListing& listing, const std::filesystem::path& folder,
               const FILE_ID_BOTH_DIR_INFO& found,
               const std::function<bool(std::string_view name)>& wanted,
               const std::filesystem::path& confine_links_to) {
  using Kind = WalkProblem::Kind;
  const std::wstring_view wide_name(found.FileName, found.FileNameLength / sizeof(wchar_t));
  if (wide_name == L"." || wide_name == L"..") return;
  const bool is_folder = (found.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A reparse point: a link or a junction (a mount point too).
  const bool is_link = (found.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  const std::filesystem::path entry = folder / wide_name;
  if (is_folder) {
    if (!is_link) listing.subfolders.push_back(entry);  // linked folders are not entered
    return;
  }
  std::string name = utf8_of(wide_name);
  if (!wanted(name)) return;
  const std::string path = listing.prefix + name;
  if (is_link) {
    // Where it leads cannot be told here (mingw's library resolves no
    // links): confined, a link is never followed.
    if (!confine_links_to.empty()) {
      listing.problems.push_back({Kind::kLinkOutside, path, "a link, not followed"});
      return;
    }
    FileInfo info;  // its target's
    bool linked_folder = false;
    if (!stat_or_last_error(entry, &info, &linked_folder)) {
      listing.problems.push_back(
          {Kind::kUnreadable, path, "cannot be read: " + system_message(GetLastError())});
      return;
    }
    listing.files.push_back({std::move(name), info});
    return;
  }
  if ((found.FileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) {
    listing.problems.push_back({Kind::kNotRegular, path, "not a regular file"});
    return;
  }
  FileInfo info;
  info.size = static_cast<std::uintmax_t>(found.EndOfFile.QuadPart);
  info.mtime_ns = unix_ns(found.LastWriteTime);
  info.ctime_ns = change_ns(found.ChangeTime);
  listing.files.push_back({std::move(name), info});
}

}  // namespace

FolderListing list_folder_natively(const std::filesystem::path& folder,
                                   const std::function<bool(std::string_view name)>& wanted,
                                   const ListOptions& options) {
  const std::filesystem::path& confine_links_to = options.confine_links_to;
  using Kind = WalkProblem::Kind;
  FolderListing listing;
  listing.prefix = folder.string();
  if (!listing.prefix.empty() && listing.prefix.back() != '\\' && listing.prefix.back() != '/') {
    listing.prefix.push_back('\\');
  }
  auto unreadable = [&](DWORD error) {
    listing.problems.push_back({Kind::kUnreadable, folder.string(),
                                "the folder cannot be listed: " + system_message(error)});
  };
  const Handle directory{CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  if (directory.value == INVALID_HANDLE_VALUE) {
    unreadable(GetLastError());
    return listing;
  }
  // Entries come several at a time, each aligned to 8 bytes.
  std::vector<std::uint64_t> buffer(64 * 1024 / sizeof(std::uint64_t));
  FILE_INFO_BY_HANDLE_CLASS batch = FileIdBothDirectoryRestartInfo;
  while (!options.cancel.stop_requested()) {
    if (!GetFileInformationByHandleEx(directory.value, batch, buffer.data(),
                                      static_cast<DWORD>(buffer.size() * sizeof buffer[0]))) {
      // A volume's root has no "." or "..": an empty card's is "not found".
      const DWORD error = GetLastError();
      const bool empty_root =
          error == ERROR_FILE_NOT_FOUND && batch == FileIdBothDirectoryRestartInfo;
      if (error != ERROR_NO_MORE_FILES && !empty_root) unreadable(error);
      break;
    }
    batch = FileIdBothDirectoryInfo;
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
    for (std::size_t at = 0;;) {
      const auto& found = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes + at);
      add_entry(listing, folder, found, wanted, confine_links_to);
      if (found.NextEntryOffset == 0) break;
      at += found.NextEntryOffset;
    }
  }
  return listing;
}

}  // namespace tarnlow
