// Whole-file reads and crash-safe whole-file writes for small files.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "base/status.h"

namespace tarnlow {

// An error status for an OS error on path.
Status os_error(const std::error_code& ec, const std::filesystem::path& path);

// The error of a lock on path that stayed another's for all of patience.
Status held_too_long(const std::filesystem::path& path, std::chrono::milliseconds patience);

// A UTF-8 text (a card's file, a setting) as a path: on Windows,
// std::filesystem::path(std::string) takes each byte for a character.
inline std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// A path as the UTF-8 text that C libraries (SQLite, libxml2) and the
// program's own texts use; on Windows a path's own spelling is UTF-16.
inline std::string utf8_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The same with '/' between folders, as manifests and records name paths.
inline std::string generic_utf8_text(const std::filesystem::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

// "{OS error text}: '{path}'".
std::string describe_error(const std::error_code& ec, const std::filesystem::path& path);

// Small files are read whole; anything larger is refused rather than held.
inline constexpr std::size_t kMaxWholeFile = 64 << 20;

using UniqueFile = std::unique_ptr<FILE, int (*)(FILE*)>;

// Opens a regular file for reading, as a stream, and gives its size. A pipe,
// a device or a folder fails at once, never blocking.
Status open_regular_file(const std::filesystem::path& path, UniqueFile* opened,
                         std::uint64_t* size);

// Reads the whole file into *contents. Only a regular file is read (a pipe
// or a device fails at once instead of blocking or never ending), and only
// up to max_bytes. On failure *contents is left empty.
Status read_whole_file(const std::filesystem::path& path, std::string* contents,
                       std::size_t max_bytes = kMaxWholeFile);

// Replaces the file's content with bytes so that a crash, a power cut or a
// full disk leaves either the old file or the new one, never a mix: the bytes
// go to a hidden temporary file in the same folder, reach the disk, and are
// renamed over the file. An existing file's permission bits are kept; a
// symbolic link (or anything else that is not a regular file) at the name is
// replaced itself, never written through to its target. On failure the
// temporary file is removed and the old file is untouched.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// An exclusive lock on a lock file, held (flock on POSIX, LockFileEx on
// Windows) for the object's life, so that writers in several programs or
// threads take turns. The system lets go of it when the process ends,
// however it ends. The lock file stays: removing it would let a later
// writer lock a new file while another still holds the old one.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Opens path (created when missing, never through a link) and waits
  // until its lock is this object's, for at most patience: a holder that
  // never lets go (a program stuck on a network drive) fails the wait,
  // with std::errc::resource_unavailable_try_again, rather than hang it.
  Status acquire(const std::filesystem::path& path,
                 std::chrono::milliseconds patience = std::chrono::minutes(2));

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// Creates path with bytes, flushed to disk, failing with
// std::errc::file_exists when the name is taken (so nothing is ever
// overwritten). A failed write removes what it created.
Status write_new_file(const std::filesystem::path& path, std::string_view bytes);

// Moves a file that Tarnlow will not use as it is (one that no longer
// parses, a damaged database) out of the way, so that the user can still
// look at it: renamed to "{path}.{tag}-{YYYYMMDD-HHMMSS}" (local time), with
// "-2", "-3", ... added when that name is taken; an earlier file kept aside
// is never replaced. *kept_as is the new name.
Status keep_aside(const std::filesystem::path& path, std::string_view tag,
                  std::filesystem::path* kept_as);

}  // namespace tarnlow
