/*
 * Asks the dynamic loader for the executable's path and resolves its symbolic links, giving the
 * current folder when either fails.
 */
#include <mach-o/dyld.h>

#include <cstdint>
#include <string>
#include <system_error>

#include "base/app_paths.h"

namespace tarnlow {

std::filesystem::path executable_dir() {
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);  // asks for the needed size
  std::string buffer(size, '\0');
  std::error_code ec;
  if (_NSGetExecutablePath(buffer.data(), &size) == 0) {
    // Cuts the terminating null and anything after it, which would otherwise become part of the
    // path.
    buffer.resize(buffer.find('\0'));
    const auto exe = std::filesystem::canonical(buffer, ec);
    if (!ec) return exe.parent_path();
  }
  return std::filesystem::current_path(ec);
}

}  // namespace tarnlow
