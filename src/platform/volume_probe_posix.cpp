// Systems without a probe of their own (macOS, others): the device and the
// mount point, found by walking up while the device stays the same; no
// label or UUID.
#include <sys/stat.h>

#include <system_error>

#include "platform/volume_probe.h"

namespace tarnlow::platform {

std::optional<VolumeProbe> probe_volume(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  VolumeProbe volume;
  volume.st_dev = static_cast<std::uint64_t>(st.st_dev);
  std::error_code ec;
  std::filesystem::path point = std::filesystem::canonical(path, ec);
  if (ec) return volume;
  while (point.has_relative_path()) {
    struct stat parent {};
    if (::stat(point.parent_path().c_str(), &parent) != 0 || parent.st_dev != st.st_dev) break;
    point = point.parent_path();
  }
  volume.mount_point = point;
  return volume;
}

}  // namespace tarnlow::platform
