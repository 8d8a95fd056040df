#include <system_error>

#include "base/app_paths.h"

namespace tarnlow {

std::filesystem::path executable_dir() {
  std::error_code ec;
  // Linux and the BSDs that mount a Linux-compatible /proc.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return exe.parent_path();
  return std::filesystem::current_path(ec);
}

}  // namespace tarnlow
