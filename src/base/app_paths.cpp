/*
 * Works out folders from two starting points: the executable's place for the program's own files,
 * and the environment or home folder for the user's. resource_dir() and, off Windows,
 * is_installed() both test installed_data_dir() for an "assets" folder, so they agree on what an
 * installed layout is. Paths are worked out afresh on each call and nothing is created here.
 */
#include "base/app_paths.h"

#include <cstdlib>
#include <system_error>

namespace tarnlow {

namespace {

std::filesystem::path installed_data_dir() {
  // With the executable in /usr/bin this gives /usr/share/tarnlow.
  return executable_dir().parent_path() / "share" / "tarnlow";
}

}  // namespace

std::filesystem::path resource_dir() {
  const std::filesystem::path exe = executable_dir();
  std::error_code ec;
  for (const auto& candidate : {installed_data_dir(), exe}) {
    // The error_code overload makes a folder that cannot be examined count as no match instead of
    // throwing. The installed folder comes first, so it wins when both hold "assets".
    if (std::filesystem::is_directory(candidate / "assets", ec)) return candidate;
  }
  return std::filesystem::current_path(ec);
}

bool is_installed() {
  std::error_code ec;
#if defined(_WIN32)
  // Put in place by the installer (Program Files, or a folder of the user's
  // choice): no user may write beside the program there.
  const std::filesystem::path exe = executable_dir();
  if (std::filesystem::exists(exe / "tarnlow-installed", ec)) return true;
  for (const wchar_t* variable : {L"ProgramFiles", L"ProgramW6432", L"ProgramFiles(x86)"}) {
    const wchar_t* folder = _wgetenv(variable);
    if (folder == nullptr || *folder == L'\0') continue;
    // From C:\Program Files, C:\Program Files\Tarnlow gives "Tarnlow" (inside) and C:\Tools gives
    // "..\Tools" (outside); another drive gives an empty path, which must be ruled out before
    // begin() is read.
    const auto relative = exe.lexically_relative(folder);
    if (!relative.empty() && *relative.begin() != "..") return true;
  }
  return false;
#else
  return std::filesystem::is_directory(installed_data_dir() / "assets", ec);
#endif
}

std::filesystem::path user_config_dir() {
#if defined(_WIN32)
  return user_data_dir();
#else
  // macOS takes this branch too, so its settings go under .config, while its data and cache go
  // under Library.
  return xdg_dir("XDG_CONFIG_HOME", ".config") / "tarnlow";
#endif
}

std::filesystem::path user_log_dir() {
#if defined(_WIN32)
  return user_data_dir() / "logs";
#else
  return xdg_dir("XDG_STATE_HOME", ".local/state") / "tarnlow" / "logs";
#endif
}

std::filesystem::path xdg_dir(const char* variable, const std::filesystem::path& fallback) {
  const char* value = std::getenv(variable);
  // A relative value is ignored, as the XDG rules say.
  if (value != nullptr && *value == '/') return value;
  return home_dir() / fallback;
}

std::filesystem::path user_cache_dir() {
#if defined(_WIN32)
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
  return resource_dir() / relative;
}

}  // namespace tarnlow
