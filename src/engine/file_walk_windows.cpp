/*
 * Lists one folder and stats single files through std::filesystem. list_folder and stat_file both
 * take size and time from info_of, which reports failure through the error code alone. list_folder
 * keeps two such codes: one for the listing as a whole, one for the entry at hand.
 */
#include <system_error>

#include "engine/internal/folder_listing.h"

namespace tarnlow::engine {
namespace {

// The result counts only when ec is clear afterwards. device and inode are left at 0.
FileInfo info_of(const std::filesystem::directory_entry& entry, std::error_code& ec) {
  FileInfo info;
  info.size = entry.file_size(ec);
  // Leaves at once, because a successful last_write_time would clear the error.
  if (ec) return info;
  const auto written = entry.last_write_time(ec);
  // file_clock has an epoch of its own; to_sys moves the time to the epoch of the system clock, as
  // mtime_ns needs.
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
  // *info has been overwritten by now, even when the answer is false.
  return !ec;
}

FolderListing list_folder(const std::filesystem::path& folder,
                          const std::function<bool(std::string_view name)>& wanted,
                          const WalkOptions& options) {
  const std::filesystem::path& confine_links_to = options.confine_links_to;
  using Kind = WalkProblem::Kind;
  FolderListing listing;
  listing.prefix = folder.string();
  if (!listing.prefix.empty() && listing.prefix.back() != '\\' && listing.prefix.back() != '/') {
    listing.prefix.push_back('\\');
  }
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  // A failed opening or increment sets ec and ends the loop; what was listed until then is kept,
  // and the problem is added below.
  for (std::filesystem::directory_iterator end;
       !ec && it != end && !options.cancel.stop_requested(); it.increment(ec)) {
    std::error_code entry_ec;
    // is_directory follows links, so a link to a folder has to be caught first or it would be
    // entered as a sub-folder.
    if (it->is_symlink(entry_ec) && it->is_directory(entry_ec)) continue;
    if (it->is_directory(entry_ec)) {
      listing.subfolders.push_back(it->path());
      continue;
    }
    std::string name = it->path().filename().string();
    if (!wanted(name)) continue;
    const std::string path = it->path().string();
    if (it->is_symlink(entry_ec) && !confine_links_to.empty() &&
        !lies_within(it->path(), confine_links_to)) {
      listing.problems.push_back({Kind::kLinkOutside, path, "a link outside the card"});
      continue;
    }
    if (!it->is_regular_file(entry_ec)) {
      listing.problems.push_back(
          {entry_ec ? Kind::kUnreadable : Kind::kNotRegular, path,
           entry_ec ? "cannot be read: " + entry_ec.message() : "not a regular file"});
      continue;
    }
    const FileInfo info = info_of(*it, entry_ec);
    if (entry_ec) {
      listing.problems.push_back(
          {Kind::kUnreadable, path, "cannot be read: " + entry_ec.message()});
      continue;
    }
    listing.files.push_back({std::move(name), info});
  }
  if (ec) {
    listing.problems.push_back(
        {Kind::kUnreadable, folder.string(), "the folder cannot be listed: " + ec.message()});
  }
  return listing;
}

}  // namespace tarnlow::engine
