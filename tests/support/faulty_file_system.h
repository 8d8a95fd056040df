// A failing card or destination in process: the system's file operations,
// failing where a test says, for the files whose path holds a pattern. What
// the faulty FUSE file system and a small tmpfs show with a mount and root,
// without either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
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
  // a reader that gives a little at a time.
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

  Status open_for_reading(const std::filesystem::path& path, const ReadHints& hints,
                          std::unique_ptr<ReadableFile>* file) override;
  Status create_temporary(const std::filesystem::path& folder,
                          std::unique_ptr<WritableFile>* file) override;
  Status rename(const std::filesystem::path& from, const std::filesystem::path& to,
                bool replace) override;
  Status sync_folder(const std::filesystem::path& folder) override;

  // For the files: the bytes read of path.
  void count_read(const std::string& path, std::size_t bytes);

 private:
  std::optional<Fault> fault_for(const std::filesystem::path& path) const;

  FileSystem& real_;
  mutable Mutex mutex_;
  std::vector<std::pair<std::string, Fault>> faults_ ABSL_GUARDED_BY(mutex_);
  std::map<std::string, int> opens_ ABSL_GUARDED_BY(mutex_);
  std::map<std::string, std::uint64_t> read_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace tarnlow::testing
