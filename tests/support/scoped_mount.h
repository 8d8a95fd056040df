// A mount made by a test (root only), undone when it goes: a tmpfs standing
// for a drive, a bind mount of a card.
#pragma once

#include <sys/mount.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace tarnlow::testing {

class ScopedMount {
 public:
  ScopedMount(const char* source, std::filesystem::path point, const char* type,
              unsigned long flags, const char* options)
      : point_(std::move(point)) {
    std::filesystem::create_directories(point_);
    if (::mount(source, point_.c_str(), type, flags, options) != 0) {
      throw std::runtime_error("cannot mount " + point_.string());
    }
  }
  ~ScopedMount() {
    unmount();
    std::error_code ec;
    std::filesystem::remove(point_, ec);
  }
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;

  const std::filesystem::path& point() const { return point_; }

  // The drive goes; its mount point stays behind, an empty folder.
  void unmount() {
    if (mounted_) ::umount2(point_.c_str(), MNT_DETACH);
    mounted_ = false;
  }

 private:
  std::filesystem::path point_;
  bool mounted_ = true;
};

}  // namespace tarnlow::testing
