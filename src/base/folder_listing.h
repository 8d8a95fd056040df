// One folder's entries and one file's stat, as the system's own calls give
// them (one file per system): what a folder walk is made of, behind the
// file-operations seam (FileSystem::list_folder, FileSystem::stat).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace tarnlow {

// Size, modification time and identity of a file, a symbolic link followed.
// The time keeps the file system's nanoseconds.
struct FileInfo {
  std::uintmax_t size = 0;
  std::int64_t mtime_ns = 0;  // since the epoch
  // Which file it is (st_dev and st_ino; 0 where the system gives none), and
  // when its inode last changed (0 where unknown): a copy can tell whether
  // the file it opens is still the one scanned, and a file rewritten with
  // its modification time put back shows here.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t ctime_ns = 0;  // since the epoch

  double mtime_seconds() const noexcept { return static_cast<double>(mtime_ns) / 1e9; }
};

// Something a listing passed over.
struct WalkProblem {
  enum class Kind {
    kUnreadable,   // a folder that cannot be listed, a file that cannot be stat-ed
    kNotRegular,   // a wanted name that is a pipe, a device or a socket
    kLinkOutside,  // a link whose target lies outside confine_links_to
  };
  Kind kind;
  std::string path;
  std::string message;  // the reason, such as the OS error text
};

struct FolderListing {
  struct File {
    std::string name;
    FileInfo info;
  };
  std::string prefix;  // the folder's path as text, ending with a separator
  std::vector<File> files;
  std::vector<std::filesystem::path> subfolders;  // linked folders left out
  std::vector<WalkProblem> problems;              // in listing order
};

// How a folder is listed.
struct ListOptions {
  // When set, symbolic links among the wanted files are followed only when
  // their target lies inside this folder (given as its canonical path).
  std::filesystem::path confine_links_to;
  // Ends the listing where it stands: checked at every entry.
  std::stop_token cancel;
  // When false, a file its directory entry shows to be regular gets an
  // empty FileInfo and costs no stat.
  bool stat_files = true;
};

// The wanted regular files of a folder with their stat, in listing order,
// its sub-folders, and what was passed over. A folder that cannot be listed
// gives a listing with that problem alone. wanted may be called from
// several threads at once (one listing each).
FolderListing list_folder_natively(const std::filesystem::path& folder,
                                   const std::function<bool(std::string_view name)>& wanted,
                                   const ListOptions& options);

// Stat of one regular file, a symbolic link followed; a folder, a pipe or a
// device fails ("not a regular file: '{path}'").
Status stat_natively(const std::filesystem::path& path, FileInfo* info);

// The absolute path with links and ".." resolved as far as it exists;
// empty when that fails.
std::filesystem::path resolved_path(const std::filesystem::path& path);

// Whether path (resolved as above) is root or lies inside it; root must be
// resolved already.
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& root);

// Whether a listing's size and times of a file can lag its own: NTFS
// brings a folder's entry for a file up to date lazily (a file still open
// for writing, one written through another hard link). What must be exact
// is then taken from the file itself (FileSystem::stat).
#ifdef _WIN32
inline constexpr bool kListingMayLag = true;
#else
inline constexpr bool kListingMayLag = false;
#endif

}  // namespace tarnlow
