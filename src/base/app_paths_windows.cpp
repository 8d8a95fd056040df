/*
 * Finds the executable's folder through the Windows API, and the home folder through the
 * environment.
 */
#include <windows.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "base/app_paths.h"

namespace tarnlow {

std::filesystem::path executable_dir() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) break;
    // A path that fits gives a length without its terminating null, so below the buffer's size; a
    // length equal to it means the path was cut short.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer).parent_path();
    }
    buffer.resize(buffer.size() * 2);  // truncated: try a larger buffer
  }
  std::error_code ec;
  return std::filesystem::current_path(ec);
}

std::filesystem::path home_dir() {
  if (const wchar_t* profile = _wgetenv(L"USERPROFILE"); profile != nullptr && *profile != L'\0') {
    return profile;
  }
  return {};
}

}  // namespace tarnlow
