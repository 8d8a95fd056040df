// Real failing file systems for tests: a small tmpfs that can be made
// read-only or filled up. Mounting needs root (CI runs as root); without it,
// a read-only folder falls back to removing the write bits, and a full disk
// cannot be had, which the test must check with can_fill().
#pragma once

#include <cstddef>
#include <filesystem>

namespace tarnlow::testing {

class ScratchMount {
 public:
  // Mounts a tmpfs of size_bytes on a new folder, or, when mounting is not
  // allowed, just makes the folder.
  explicit ScratchMount(std::size_t size_bytes = 1 << 20);
  ~ScratchMount();
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  bool mounted() const noexcept { return mounted_; }

  // Makes every write below path() fail (EROFS on the mount, EACCES for a
  // non-root user otherwise).
  void make_read_only();

  // Fills the file system so that the next write of more than a few bytes
  // fails with ENOSPC. Only possible when mounted().
  void fill();

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
};

}  // namespace tarnlow::testing
