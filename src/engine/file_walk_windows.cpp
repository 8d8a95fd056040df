#include <system_error>
#include <vector>

#include "engine/file_walk.h"

namespace tarnlow::engine {
namespace {

FileInfo info_of(const std::filesystem::directory_entry& entry, std::error_code& ec) {
  FileInfo info;
  info.size = entry.file_size(ec);
  if (ec) return info;
  const auto written = entry.last_write_time(ec);
  const auto system = std::chrono::file_clock::to_sys(written);
  info.mtime_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(system.time_since_epoch()).count();
  return info;
}

}  // namespace

bool stat_file(const std::filesystem::path& path, FileInfo* info) {
  std::error_code ec;
  const std::filesystem::directory_entry entry(path, ec);
  if (ec || entry.is_directory(ec)) return false;
  *info = info_of(entry, ec);
  return !ec;
}

void walk_files(const std::filesystem::path& root,
                const std::function<bool(std::string_view name)>& wanted,
                const std::function<void(const std::string& path, std::string_view name,
                                         const FileInfo& info)>& found) {
  std::vector<std::filesystem::path> pending{root};
  while (!pending.empty()) {
    const std::filesystem::path folder = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    std::vector<std::filesystem::path> subfolders;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
      std::error_code entry_ec;
      if (it->is_symlink(entry_ec) && it->is_directory(entry_ec)) continue;
      if (it->is_directory(entry_ec)) {
        subfolders.push_back(it->path());
        continue;
      }
      const std::string name = it->path().filename().string();
      if (!wanted(name)) continue;
      const FileInfo info = info_of(*it, entry_ec);
      if (!entry_ec) found(it->path().string(), name, info);
    }
    for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it)
      pending.push_back(std::move(*it));
  }
}

}  // namespace tarnlow::engine
