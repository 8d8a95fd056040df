// A failing card or destination in process: the system's file operations,
// failing where a test says, for the files whose path holds a pattern. What
// the faulty FUSE file system and a small tmpfs show with a mount and root,
// without either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_system.h"
#include "base/mutex.h"

namespace tarnlow::testing {

// What goes wrong; every field unset changes nothing.
struct Fault {
  // Reads of the file:
  // each gives at most this many bytes (0: as many as asked); no failure,
  // a reader that gives a little at a time (on Windows through the cache:
  // its uncached reads come in whole sectors only).
  std::size_t read_at_most = 0;
  // The file gives no bytes past this offset, while its size stays the
  // whole (a failing card that ends early).
  std::optional<std::uint64_t> ends_at = std::nullopt;
  // A read that reaches this offset fails with EIO, the bytes before it
  // given first.
  std::optional<std::uint64_t> read_error_at = std::nullopt;
  // Every open after the first gives the bytes with one bit flipped (a
  // reader that corrupts data now and then).
  bool differs_after_first_open = false;
  // Writes of a temporary copy made in a folder whose path holds the
  // pattern: past this many bytes the disk is full (ENOSPC), the bytes
  // that fit written.
  std::optional<std::uint64_t> full_after = std::nullopt;
  // A rename to a path that holds the pattern fails with this errno.
  int rename_error = 0;
  // A flush of a folder whose path holds the pattern fails with this errno.
  int sync_folder_error = 0;
  // A temporary copy made in a folder whose path holds the pattern fails
  // its own flush (finish) with this errno, nothing of it flushed.
  int finish_error = 0;
  // A folder whose path holds the pattern cannot be listed: this errno.
  int list_error = 0;
  // A file whose path holds the pattern fails its stat with this errno,
  // in a listing (when it stats files) as through stat().
  int stat_error = 0;
  // Removing a stale copy whose path holds the pattern fails: this errno.
  int remove_error = 0;
  // A read that reaches this offset waits, the bytes before it given
  // first, until release_held() (see wait_until_held()).
  std::optional<std::uint64_t> hold_at = std::nullopt;
};

class FaultyFileSystem final : public FileSystem {
 public:
  explicit FaultyFileSystem(FileSystem& real = real_file_system()) : real_(real) {}

  // From now on, fault for every file whose path (as UTF-8, with '/'
  // between folders) holds pattern; the first fault added whose pattern
  // matches is the one.
  void fail(std::string pattern, const Fault& fault);
  // The bytes read so far from files whose path holds pattern.
  std::uint64_t bytes_read(std::string_view pattern) const;
  // Waits until a read is held at its hold_at; false after a minute
  // without one.
  bool wait_until_held();
  // Lets every held read, and all later ones, go on.
  void release_held();

  Status open_for_reading(const std::filesystem::path& path, const ReadHints& hints,
                          std::unique_ptr<ReadableFile>* file) override;
  Status create_temporary(const std::filesystem::path& folder,
                          std::unique_ptr<WritableFile>* file) override;
  Status rename(const std::filesystem::path& from, const std::filesystem::path& to,
                bool replace) override;
  Status sync_folder(const std::filesystem::path& folder) override;
  FolderListing list_folder(const std::filesystem::path& folder,
                            const std::function<bool(std::string_view name)>& wanted,
                            const ListOptions& options) override;
  Status stat(const std::filesystem::path& path, FileInfo* info) override;
  Status remove_stale_copy(const std::filesystem::path& path, bool* removed) override;

  // For the files: the bytes read of path.
  void count_read(const std::string& path, std::size_t bytes);
  // For the files: a read held until release_held().
  void hold();

 private:
  std::optional<Fault> fault_for(const std::filesystem::path& path) const;

  FileSystem& real_;
  mutable Mutex mutex_;
  std::vector<std::pair<std::string, Fault>> faults_ ABSL_GUARDED_BY(mutex_);
  std::map<std::string, int> opens_ ABSL_GUARDED_BY(mutex_);
  std::map<std::string, std::uint64_t> read_ ABSL_GUARDED_BY(mutex_);
  CondVar hold_changed_;
  int held_ ABSL_GUARDED_BY(mutex_) = 0;
  bool released_ ABSL_GUARDED_BY(mutex_) = false;
};

}  // namespace tarnlow::testing
