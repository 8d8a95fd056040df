#include <system_error>

#include "engine/folder_listing.h"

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

FolderListing list_folder(const std::filesystem::path& folder,
                          const std::function<bool(std::string_view name)>& wanted) {
  FolderListing listing;
  listing.prefix = folder.string();
  if (!listing.prefix.empty() && listing.prefix.back() != '\\' && listing.prefix.back() != '/') {
    listing.prefix.push_back('\\');
  }
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code entry_ec;
    if (it->is_symlink(entry_ec) && it->is_directory(entry_ec)) continue;
    if (it->is_directory(entry_ec)) {
      listing.subfolders.push_back(it->path());
      continue;
    }
    std::string name = it->path().filename().string();
    if (!wanted(name)) continue;
    const FileInfo info = info_of(*it, entry_ec);
    if (!entry_ec) listing.files.push_back({std::move(name), info});
  }
  return listing;
}

}  // namespace tarnlow::engine
