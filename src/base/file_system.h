// The file operations of a copy, behind one interface: the real system's
// for the program, and in tests a double that fails where it is told to
// (a card that stops reading, a disk that fills up), in process and
// without mounting anything.
//
// Errors come back as statuses with the OS error behind them, in the
// words os_error() gives ("{OS error text}: '{path}'"); callers add what
// they were doing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "base/folder_listing.h"
#include "base/status.h"

namespace tarnlow {

// What the system tells of an open file.
#ifdef _WIN32
using NativeStat = BY_HANDLE_FILE_INFORMATION;
#else
using NativeStat = struct stat;
#endif

// A regular file open for reading from its start.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;

  // Up to buffer.size() bytes from where the file stands (fewer is no
  // error); *got is 0 at its end. An interrupted read is tried again.
  virtual Status read(std::span<char> buffer, std::size_t* got) = 0;
  // The open file as the system sees it now.
  virtual Status stat(NativeStat* out) = 0;
  // Asks the device for length bytes from offset ahead of the reads; a
  // hint, nothing where the system has no such call.
  virtual void will_need(std::uint64_t offset, std::uint64_t length) = 0;
  // Drops the file's pages from the cache, so that the next read comes
  // from the device; best effort.
  virtual void drop_cache() = 0;
#ifndef _WIN32
  // Whether the file's file system keeps its inode number and change time
  // for as long as the file lives (FAT, exFAT and FUSE ones do not).
  virtual bool keeps_identity() = 0;
  // The descriptor, for the system's in-kernel copy; -1 where every byte
  // must pass through read() (a test's double).
  virtual int native_fd() const = 0;
#endif
};

// A new temporary file being written, open and locked from its creation
// (on Windows its open handle is the lock), until it is placed or removed.
class WritableFile {
 public:
  virtual ~WritableFile() = default;

  const std::filesystem::path& path() const noexcept { return path_; }
  // Appends all of bytes.
  virtual Status write(std::span<const char> bytes) = 0;
  // Starts writing length bytes from offset to the disk; a hint.
  virtual void start_writeback(std::uint64_t offset, std::uint64_t length) = 0;
  // Gives the file like's permission bits (0777 only, where the file
  // system keeps them) and times, then flushes it to the disk. On Windows
  // the file is closed after, and made read-only when like is.
  virtual Status finish(const NativeStat& like) = 0;
  // Removes the file and lets go of it (on POSIX removed while still
  // locked, so that a sweep never sees it unlocked first).
  virtual void discard() noexcept = 0;
  // Lets go of the file, kept (it was placed under its real name).
  virtual void release() noexcept = 0;
#ifndef _WIN32
  // The descriptor, for the system's in-kernel copy; -1 where every byte
  // must pass through write().
  virtual int native_fd() const = 0;
#endif

 protected:
  explicit WritableFile(std::filesystem::path path) : path_(std::move(path)) {}

 private:
  std::filesystem::path path_;
};

// How a file is to be read.
struct ReadHints {
  // From the device, not the page cache (see hash::HashRead).
  bool bypass_cache = false;
  // Windows: nobody else may write the file while it is open.
  bool deny_writers = false;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens a regular file for reading. A pipe, a device or a folder fails
  // at once ("not a regular file: '{path}'"), never blocking.
  virtual Status open_for_reading(const std::filesystem::path& path, const ReadHints& hints,
                                  std::unique_ptr<ReadableFile>* file) = 0;
  // Creates a new temporary copy, ".tarnlow-{unique}.part", in folder.
  virtual Status create_temporary(const std::filesystem::path& folder,
                                  std::unique_ptr<WritableFile>* file) = 0;
  // Renames from to to. With replace false an existing to is never
  // overwritten: the call fails with std::errc::file_exists instead.
  virtual Status rename(const std::filesystem::path& from, const std::filesystem::path& to,
                        bool replace) = 0;
  // Flushes a folder's entries (a rename into it) to the disk. A folder
  // that cannot be opened, or whose file system has no such flush, is no
  // failure; nothing to do on Windows, where a rename is written through.
  virtual Status sync_folder(const std::filesystem::path& folder) = 0;

  // One folder of a walk (see list_folder_natively): one call a folder,
  // not one an entry, as a walk of a big card or archive is hot.
  virtual FolderListing list_folder(const std::filesystem::path& folder,
                                    const std::function<bool(std::string_view name)>& wanted,
                                    const ListOptions& options) = 0;
  // Stat of one regular file, a symbolic link followed (see stat_natively).
  virtual Status stat(const std::filesystem::path& path, FileInfo* info) = 0;
  // Removes a temporary copy an interrupted run left, unless it is being
  // written (on POSIX locked, or made in the last two seconds and maybe not
  // locked yet; on Windows open). *removed tells whether it went; a copy
  // passed over, or gone already, is no failure.
  virtual Status remove_stale_copy(const std::filesystem::path& path, bool* removed) = 0;
};

// The system's own, for the whole process.
FileSystem& real_file_system();

}  // namespace tarnlow
