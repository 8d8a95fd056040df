/*
 * Works out the folders for shipped data, cache and records from the executable's place, the
 * environment and the home folder. Nothing is cached or created, so each call looks again and sees
 * the current state.
 */
#include "settings/app_paths.h"

#include <cstdlib>
#include <system_error>

namespace tarnlow {

namespace {

std::filesystem::path installed_data_dir() {
  // An executable in /usr/bin gives /usr/share/tarnlow.
  return executable_dir().parent_path() / "share" / "tarnlow";
}

}  // namespace

std::filesystem::path resource_dir() {
  const std::filesystem::path exe = executable_dir();
  std::error_code ec;
  // The installed layout wins when both folders hold "assets"; a lookup error counts as not found.
  for (const auto& candidate : {installed_data_dir(), exe}) {
    if (std::filesystem::is_directory(candidate / "assets", ec)) return candidate;
  }
  return std::filesystem::current_path(ec);
}

bool is_installed() {
  std::error_code ec;
  return std::filesystem::is_directory(installed_data_dir() / "assets", ec);
}

std::filesystem::path xdg_dir(const char* variable, const std::filesystem::path& fallback) {
  const char* value = std::getenv(variable);
  // A relative value is ignored, as the XDG rules say.
  if (value != nullptr && *value == '/') return value;
  // With XDG_CACHE_HOME unset, empty or "cache", a home of /home/u gives /home/u/.cache.
  return home_dir() / fallback;
}

std::filesystem::path user_cache_dir() {
#if defined(_WIN32)
  // An empty variable counts as unset; otherwise the result would be a relative path.
  if (const wchar_t* local = _wgetenv(L"LOCALAPPDATA"); local != nullptr && *local != L'\0') {
    return std::filesystem::path(local) / "Tarnlow" / "Cache";
  }
  return home_dir() / "AppData" / "Local" / "Tarnlow" / "Cache";
#elif defined(__APPLE__)
  return home_dir() / "Library" / "Caches" / "Tarnlow";
#else
  return xdg_dir("XDG_CACHE_HOME", ".cache") / "tarnlow";
#endif
}

std::filesystem::path user_data_dir() {
#if defined(_WIN32)
  if (const wchar_t* roaming = _wgetenv(L"APPDATA"); roaming != nullptr && *roaming != L'\0') {
    return std::filesystem::path(roaming) / "Tarnlow";
  }
  return home_dir() / "AppData" / "Roaming" / "Tarnlow";
#elif defined(__APPLE__)
  return home_dir() / "Library" / "Application Support" / "Tarnlow";
#else
  return xdg_dir("XDG_DATA_HOME", ".local/share") / "tarnlow";
#endif
}

std::filesystem::path resource_path(const std::filesystem::path& relative) {
  // An absolute argument replaces resource_dir() altogether, as path's "/" operator does.
  return resource_dir() / relative;
}

}  // namespace tarnlow
