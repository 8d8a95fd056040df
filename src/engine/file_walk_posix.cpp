/*
 * Lists one folder on POSIX, sorting its entries into sub-folders and wanted files, and turns stat
 * results, there and for single files, into FileInfo through one shared conversion.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "engine/folder_listing.h"

namespace tarnlow::engine {
namespace {

FileInfo info_of(const struct stat& st) {
#if defined(__APPLE__)
  const auto& mtime = st.st_mtimespec;
#else
  const auto& mtime = st.st_mtim;
#endif
  // Seconds and nanoseconds become one count: 2 s and 5 ns give 2'000'000'005.
  return {static_cast<std::uintmax_t>(st.st_size),
          static_cast<std::int64_t>(mtime.tv_sec) * 1'000'000'000 + mtime.tv_nsec};
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

bool stat_file(const std::filesystem::path& path, FileInfo* info) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  *info = info_of(st);
  return true;
}

FolderListing list_folder(const std::filesystem::path& folder,
                          const std::function<bool(std::string_view name)>& wanted) {
  FolderListing listing;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return listing;
  // Borrowed from dir, which closes it; it must not be closed separately.
  const int fd = ::dirfd(dir.get());
  listing.prefix = folder.native();
  // Files are later named prefix plus name, so "/a" becomes "/a/" while "/" stays as it is.
  if (!listing.prefix.empty() && listing.prefix.back() != '/') listing.prefix.push_back('/');
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    struct stat st {};
    if (type == DT_UNKNOWN) {
      // Some file systems do not fill d_type; ask without following links.
      if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    // A link to a folder arrives as DT_LNK, so it is never queued as a sub-folder, which keeps
    // link cycles out of the walk.
    if (type == DT_DIR) {
      listing.subfolders.push_back(folder / name);
      continue;
    }
    if (!wanted(name)) continue;
    // Flags of 0 follow links: size and time are the target's, and broken links or links to
    // folders drop out here.
    if (::fstatat(fd, entry->d_name, &st, 0) != 0 || S_ISDIR(st.st_mode)) continue;
    listing.files.push_back({std::string(name), info_of(st)});
  }
  return listing;
}

}  // namespace tarnlow::engine
