#include "settings/app_paths.h"

#include <cstdlib>
#include <system_error>

namespace tarnlow {

namespace {

std::filesystem::path installed_data_dir() {
  return executable_dir().parent_path() / "share" / "tarnlow";
}

}  // namespace

std::filesystem::path resource_dir() {
  const std::filesystem::path exe = executable_dir();
  std::error_code ec;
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
  return home_dir() / fallback;
}

std::filesystem::path resource_path(const std::filesystem::path& relative) {
  return resource_dir() / relative;
}

}  // namespace tarnlow
