// Copies that never leave a partial file under a real name.
//
// A copy is written to a hidden temporary file (".tarnlow-XXXXXX.part") in
// the target's folder, given the source's permission bits and access and
// modification times, and flushed to disk. It can then be checked against
// the source, reading both from their devices rather than the page cache,
// and only then put in place under its real name.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stop_token>
#include <string>

#include "settings/file_io.h"

namespace tarnlow::engine {

// Block size of copies and of the reads that verify them.
inline constexpr std::size_t kCopyBlock = 1 << 20;

// A temporary copy that removes itself unless placed.
class TempCopy {
 public:
  TempCopy() = default;
  explicit TempCopy(std::filesystem::path path) : path_(std::move(path)) {}
  ~TempCopy();
  TempCopy(TempCopy&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempCopy& operator=(TempCopy&& other) noexcept;
  TempCopy(const TempCopy&) = delete;
  TempCopy& operator=(const TempCopy&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  void release() noexcept { path_.clear(); }

 private:
  std::filesystem::path path_;
};

// Writes the copy of source into folder (which must exist). On failure
// nothing is left behind.
// A cancel request ends the copy with std::errc::operation_canceled.
IoStatus copy_to_temp(const std::filesystem::path& source, const std::filesystem::path& folder,
                      TempCopy* copy, std::stop_token cancel = {});

// Full SHA-256 of source and copy, computed at the same time on two threads,
// each read from its device. *equal tells whether they agree.
IoStatus verify_copy(const std::filesystem::path& source, const TempCopy& copy, bool* equal,
                     std::stop_token cancel = {});

// Gives the copy its real name. With replace false an existing target is
// never overwritten: the call fails with std::errc::file_exists instead.
IoStatus place_copy(TempCopy& copy, const std::filesystem::path& target, bool replace);

}  // namespace tarnlow::engine
