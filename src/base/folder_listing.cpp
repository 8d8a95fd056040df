#include "base/folder_listing.h"

#include <system_error>

namespace tarnlow {

std::filesystem::path resolved_path(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return {};
  std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, ec);
  if (ec) return {};
  // mingw's library answers with '/' between folders; Windows writes '\\',
  // and so do the paths the walk makes below it.
  canonical.make_preferred();
  return canonical;
}

bool lies_within(const std::filesystem::path& path, const std::filesystem::path& root) {
  const std::filesystem::path canonical = resolved_path(path);
  if (canonical.empty() || root.empty()) return false;
  // Component by component: "/media/CARD2" is not inside "/media/CARD".
  auto it = canonical.begin();
  for (const auto& part : root) {
    if (part.empty()) continue;  // a trailing separator
    if (it == canonical.end() || *it != part) return false;
    ++it;
  }
  return true;
}

}  // namespace tarnlow
