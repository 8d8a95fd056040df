#include "engine/volume_identity.h"
#include "platform/volume_probe.h"

namespace tarnlow::engine {

std::string volume_identity(const std::filesystem::path& root) {
  // Read from the file system itself, so that it needs no udev (containers,
  // CI, minimal systems have none).
  const auto volume = platform::probe_volume(root);
  return volume ? volume->uuid : std::string();
}

}  // namespace tarnlow::engine
