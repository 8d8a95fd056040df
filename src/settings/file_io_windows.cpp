/*
 * Writes files through the Win32 API, either as a new file that must not exist yet or as a
 * replacement of an existing one. Both ways share one helper that writes, flushes and closes. A
 * replacement is first written in full to a temporary file, which is then renamed over the target.
 * When a step fails after the file was created, that file is deleted.
 */
#include <windows.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "settings/file_io.h"
#include "settings/os.h"

namespace tarnlow {
namespace {

// Takes over the handle and closes it on every path, so callers can delete or rename the file
// afterwards. The first failure is the one returned.
std::error_code write_and_flush(HANDLE file, std::string_view bytes) {
  std::error_code failure;
  while (!bytes.empty() && !failure) {
    // WriteFile takes a 32-bit count, so a larger size_t must not reach it; pieces are at most 1
    // MiB.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) failure = last_os_error();
    bytes.remove_prefix(written);
  }
  if (!failure && !FlushFileBuffers(file)) failure = last_os_error();
  if (!CloseHandle(file) && !failure) failure = last_os_error();
  return failure;
}

}  // namespace

IoStatus write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Mapped to the portable code, so callers can test for std::errc::file_exists. Nothing is
    // deleted here, as the file belongs to someone else.
    if (error == ERROR_FILE_EXISTS)
      return os_error(std::make_error_code(std::errc::file_exists), path);
    return os_error({static_cast<int>(error), std::system_category()}, path);
  }
  if (const std::error_code failure = write_and_flush(file, bytes)) {
    DeleteFileW(path.c_str());
    return os_error(failure, path);
  }
  return IoStatus::ok();
}

IoStatus write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  // Within a name's 255 UTF-16 units, however long the file's own name is
  // (never cutting a surrogate pair in two).
  const std::wstring suffix = L"." + std::to_wstring(GetCurrentProcessId()) + L".tmp";
  std::wstring own = path.filename().wstring();
  // With process id 1234 the suffix ".1234.tmp" takes 9 units, leaving 246 for the name.
  std::size_t keep = std::min<std::size_t>(own.size(), 255 - suffix.size());
  if (keep > 0 && keep < own.size() && own[keep] >= 0xDC00 && own[keep] <= 0xDFFF) --keep;
  own.resize(keep);
  // In the target's own folder, because the move below does not allow a copy to another volume.
  const std::filesystem::path temp = path.parent_path() / (own + suffix);

  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return os_error(last_os_error(), path);

  std::error_code failure = write_and_flush(file, bytes);
  if (!failure) {
    // The temporary file's hidden flag must not carry over to the real one.
    SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!MoveFileExW(temp.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      failure = last_os_error();
    }
  }
  if (failure) {
    DeleteFileW(temp.c_str());
    return os_error(failure, path);
  }
  return IoStatus::ok();
}

}  // namespace tarnlow
