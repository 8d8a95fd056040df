/*
 * Identifies a volume by its Windows serial number, written like "1A2B-3C4D", or gives an empty
 * string when the query fails.
 */
#include <windows.h>

#include <cstdio>

#include "engine/volume_identity.h"

namespace tarnlow::engine {

std::string volume_identity(const std::filesystem::path& root) {
  DWORD serial = 0;
  const std::wstring volume = root.root_path().wstring();
  if (!GetVolumeInformationW(volume.c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) {
    return {};
  }
  // Two groups of four hex digits, the hyphen and the NUL.
  char text[10];
  std::snprintf(text, sizeof text, "%04lX-%04lX", static_cast<unsigned long>(serial >> 16),
                static_cast<unsigned long>(serial & 0xFFFF));
  return text;
}

}  // namespace tarnlow::engine
