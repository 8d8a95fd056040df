#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <system_error>
#include <thread>

#include "base/file_io.h"
#include "base/os.h"

namespace tarnlow {
namespace {

std::error_code write_and_flush(HANDLE file, std::string_view bytes) {
  std::error_code failure;
  while (!bytes.empty() && !failure) {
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

Status write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS)
      return os_error(std::make_error_code(std::errc::file_exists), path);
    return os_error({static_cast<int>(error), std::system_category()}, path);
  }
  if (const std::error_code failure = write_and_flush(file, bytes)) {
    DeleteFileW(path.c_str());
    return os_error(failure, path);
  }
  return Status::ok();
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  // A name of this process and call, created only where nothing stands:
  // a link or a file planted at a temporary name is never opened, written
  // through or truncated (CREATE_NEW fails on any name taken, a link
  // included, and the reparse flag keeps a link itself from being followed).
  static std::atomic<unsigned> calls{0};
  HANDLE file = INVALID_HANDLE_VALUE;
  std::filesystem::path temp;
  for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    // Within a name's 255 UTF-16 units, however long the file's own name is
    // (never cutting a surrogate pair in two).
    const std::wstring suffix = L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                std::to_wstring(calls.fetch_add(1)) + L"-" +
                                std::to_wstring(GetTickCount64() % 1000000) + L".tmp";
    std::wstring own = path.filename().wstring();
    std::size_t keep = std::min<std::size_t>(own.size(), 255 - suffix.size());
    if (keep > 0 && keep < own.size() && own[keep] >= 0xDC00 && own[keep] <= 0xDFFF) --keep;
    own.resize(keep);
    temp = path.parent_path() / (own + suffix);
    file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      break;
    }
  }
  if (file == INVALID_HANDLE_VALUE) return os_error(last_os_error(), path);

  std::error_code failure = write_and_flush(file, bytes);
  if (!failure) {
    // The temporary file's hidden flag must not carry over to the real one.
    SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
    // A link at the name is replaced itself, never written through.
    if (!MoveFileExW(temp.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      failure = last_os_error();
    }
  }
  if (failure) {
    DeleteFileW(temp.c_str());
    return os_error(failure, path);
  }
  return Status::ok();
}

FileLock::~FileLock() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));  // lets go of the lock
}

Status FileLock::acquire(const std::filesystem::path& path, std::chrono::milliseconds patience) {
  // Shared opens, so that every writer can open it and wait for its lock;
  // never through a link (the reparse flag opens a link itself, refused
  // below as no regular file).
  HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return os_error(last_os_error(), path);
  UniqueHandle owned(handle);
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
    return os_error(last_os_error(), path);
  }
  if ((tag.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return Status::error("not a regular file: '" + utf8_text(path) + "'",
                         std::make_error_code(std::errc::invalid_argument));
  }
  const auto give_up = std::chrono::steady_clock::now() + patience;
  for (;;) {
    OVERLAPPED whole{};
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                   MAXDWORD, &whole)) {
      break;
    }
    if (GetLastError() != ERROR_LOCK_VIOLATION) return os_error(last_os_error(), path);
    if (std::chrono::steady_clock::now() >= give_up) return held_too_long(path, patience);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = owned.release();
  return Status::ok();
}

}  // namespace tarnlow
