#include "settings/app_paths.h"

#include <system_error>

namespace tarnlow {

std::filesystem::path resource_dir() {
  const std::filesystem::path exe = executable_dir();
  std::error_code ec;
  for (const auto& candidate : {exe.parent_path() / "share" / "tarnlow", exe}) {
    if (std::filesystem::is_directory(candidate / "assets", ec)) return candidate;
  }
  return std::filesystem::current_path(ec);
}

std::filesystem::path resource_path(const std::filesystem::path& relative) {
  return resource_dir() / relative;
}

}  // namespace tarnlow
