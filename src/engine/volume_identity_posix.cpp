#include <sys/stat.h>

#include <system_error>

#include "engine/volume_identity.h"

namespace tarnlow::engine {

std::string volume_identity(const std::filesystem::path& root) {
#if defined(__linux__)
  // udev names each file system's device by its UUID: the link whose device
  // is the one the card's root lies on.
  struct stat card {};
  if (::stat(root.c_str(), &card) != 0) return {};
  std::error_code ec;
  for (const auto& link : std::filesystem::directory_iterator("/dev/disk/by-uuid", ec)) {
    struct stat device {};
    if (::stat(link.path().c_str(), &device) == 0 && S_ISBLK(device.st_mode) &&
        device.st_rdev == card.st_dev) {
      return link.path().filename().string();
    }
  }
#else
  (void)root;
#endif
  return {};
}

}  // namespace tarnlow::engine
