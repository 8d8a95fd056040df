// Small operating-system helpers the settings store, the platform services
// and the engine share: one home for each, so that a fix reaches them all.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tarnlow {

// The calling thread's last OS error (errno; GetLastError() on Windows).
std::error_code last_os_error() noexcept;

// The text of an errno value. Safe from any thread, unlike strerror().
std::string os_error_text(int error);

// The local time of a moment; false when the system cannot convert it.
bool local_time(std::time_t when, std::tm* out) noexcept;
// The same in UTC.
bool utc_time(std::time_t when, std::tm* out) noexcept;

// This computer's name; empty when the system gives none.
std::string host_name();

// Flushes a folder's entries (a rename, a new file) to the disk. Best
// effort; nothing to do on Windows, where the rename itself is written
// through.
void sync_folder(const std::filesystem::path& folder) noexcept;

#ifndef _WIN32
// Owns a file descriptor and closes it.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

// Writes all of bytes, going on after short writes and interruptions; false
// with errno set on failure.
bool write_all(int fd, std::string_view bytes) noexcept;
#else
// Owns a Windows handle and closes it.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) noexcept : handle_(handle) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE get() const noexcept { return handle_; }
  bool valid() const noexcept { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE release() noexcept {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }
  void reset(HANDLE handle = INVALID_HANDLE_VALUE) noexcept {
    if (valid()) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};
#endif

}  // namespace tarnlow
