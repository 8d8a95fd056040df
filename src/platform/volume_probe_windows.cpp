// windows.h must come first.
#include <windows.h>

#include <cstdio>

#include "platform/internal/windows_text.h"
#include "platform/volume_probe.h"

namespace tarnlow::platform {

std::optional<VolumeProbe> probe_volume(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  wchar_t root[MAX_PATH + 1] = {};
  // The path is made absolute because a volume is looked up from a full path. The root comes back
  // with a trailing backslash, the form GetVolumeInformationW needs below.
  if (!GetVolumePathNameW(std::filesystem::absolute(path, ec).wstring().c_str(), root,
                          MAX_PATH + 1)) {
    return std::nullopt;
  }
  VolumeProbe volume;
  volume.mount_point = std::filesystem::path(root);
  wchar_t name[MAX_PATH + 1] = {};
  wchar_t file_system[MAX_PATH + 1] = {};
  DWORD serial = 0;
  // When this fails, the probe is still returned with its mount point, and the other fields keep
  // their defaults.
  if (GetVolumeInformationW(root, name, MAX_PATH + 1, &serial, nullptr, nullptr, file_system,
                            MAX_PATH + 1)) {
    // The serial as the system shows it ("vol").
    char text[10];
    // A serial of 0x1A2B3C4D gives "1A2B-3C4D": nine characters and the terminator, which fill
    // text exactly.
    std::snprintf(text, sizeof text, "%04lX-%04lX", static_cast<unsigned long>(serial >> 16),
                  static_cast<unsigned long>(serial & 0xFFFF));
    volume.uuid = text;
    volume.label = narrow(name);
    volume.fs_type = narrow(file_system);
    volume.read = true;
  }
  return volume;
}

}  // namespace tarnlow::platform
