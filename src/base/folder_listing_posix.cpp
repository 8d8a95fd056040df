/*
 * Lists one folder and stats one file through POSIX calls. list_folder_natively takes entries in
 * the order readdir gives them, settles each one's type, keeps sub-folders apart, and takes wanted
 * names through the link check, fstatat and info_of. Trouble with one entry becomes a problem in
 * the listing and the loop goes on; a folder that cannot be opened, a read error or a cancel ends
 * it early, keeping what was gathered. stat_natively shares info_of, so both refuse the same
 * times.
 */
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <system_error>

#include "base/file_io.h"
#include "base/folder_listing.h"
#include "base/os.h"

namespace tarnlow {
namespace {

// Seconds whose nanosecond count still fits in 64 bits (years 1678 to 2262).
constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;

// False when the time cannot be held in nanoseconds.
bool info_of(const struct stat& st, FileInfo* info) {
#if defined(__APPLE__)
  const auto& mtime = st.st_mtimespec;
  const auto& ctime = st.st_ctimespec;
#else
  const auto& mtime = st.st_mtim;
  const auto& ctime = st.st_ctim;
#endif
  const auto seconds = static_cast<std::int64_t>(mtime.tv_sec);
  // Checked before anything is written, so info stays untouched on failure. kMaxSeconds works out
  // at 9223372036 - 1 = 9223372035; the second held back leaves room for the up to 999999999
  // nanoseconds added below.
  if (seconds > kMaxSeconds || seconds < -kMaxSeconds) return false;
  info->size = static_cast<std::uintmax_t>(st.st_size);
  info->mtime_ns = seconds * 1'000'000'000 + mtime.tv_nsec;
  info->device = static_cast<std::uint64_t>(st.st_dev);
  info->inode = static_cast<std::uint64_t>(st.st_ino);
  // The change time is only compared, never shown: one out of range is
  // left unknown rather than failing the file.
  const auto changed = static_cast<std::int64_t>(ctime.tv_sec);
  info->ctime_ns =
      changed > kMaxSeconds || changed < -kMaxSeconds ? 0 : changed * 1'000'000'000 + ctime.tv_nsec;
  return true;
}

// The unique_ptr's deleter, so that every return from the listing closes the folder; it is not
// called for a null pointer.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

Status stat_natively(const std::filesystem::path& path, FileInfo* info) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return os_error(last_os_error(), path);
  if (!S_ISREG(st.st_mode)) {
    return Status::error("not a regular file: '" + path.string() + "'",
                         std::make_error_code(std::errc::invalid_argument));
  }
  if (!info_of(st, info)) return os_error(std::make_error_code(std::errc::value_too_large), path);
  return Status::ok();
}

FolderListing list_folder_natively(const std::filesystem::path& folder,
                                   const std::function<bool(std::string_view name)>& wanted,
                                   const ListOptions& options) {
  const std::filesystem::path& confine_links_to = options.confine_links_to;
  using Kind = WalkProblem::Kind;
  FolderListing listing;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) {
    listing.problems.push_back({Kind::kUnreadable, folder.string(),
                                "the folder cannot be listed: " + os_error_text(errno)});
    return listing;
  }
  // Owned by dir, so never closed on its own. Names looked up against it are found in the folder
  // that was opened, even if its path is renamed meanwhile.
  const int fd = ::dirfd(dir.get());
  listing.prefix = folder.native();
  if (!listing.prefix.empty() && listing.prefix.back() != '/') listing.prefix.push_back('/');
  auto problem = [&](Kind kind, std::string_view name, std::string message) {
    listing.problems.push_back({kind, listing.prefix + std::string(name), std::move(message)});
  };
  while (!options.cancel.stop_requested()) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end;
    // clearing it first tells the two apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      // End of the folder, or a listing broken off by a read error.
      if (errno != 0) {
        listing.problems.push_back(
            {Kind::kUnreadable, folder.string(),
             "the folder cannot be listed to its end: " + os_error_text(errno)});
      }
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    struct stat st {};
    if (type == DT_UNKNOWN) {
      // Some file systems do not fill d_type; ask without following links.
      if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (wanted(name))
          problem(Kind::kUnreadable, name, "cannot be read: " + os_error_text(errno));
        continue;
      }
      // Anything else stays of unknown type and is stat-ed below.
      type = S_ISDIR(st.st_mode)   ? DT_DIR
             : S_ISLNK(st.st_mode) ? DT_LNK
             : S_ISREG(st.st_mode) ? DT_REG
                                   : DT_UNKNOWN;
    }
    // Comes before wanted, so sub-folders are kept whatever their name. A link to a folder has
    // type DT_LNK and does not enter here.
    if (type == DT_DIR) {
      listing.subfolders.push_back(folder / name);
      continue;
    }
    if (!wanted(name)) continue;
    // Only a type known to be regular skips the stat; links and unknown types still need it to
    // learn what they are.
    if (type == DT_REG && !options.stat_files) {
      listing.files.push_back({std::string(name), FileInfo{}});
      continue;
    }
    if (type == DT_LNK && !confine_links_to.empty()) {
      char target[PATH_MAX];
      const std::string path = listing.prefix + std::string(name);
      // Resolves the whole chain of links, so lies_within judges the final target. A dangling link
      // fails here and is reported as unreadable.
      if (::realpath(path.c_str(), target) == nullptr) {
        problem(Kind::kUnreadable, name, "a link that cannot be followed: " + os_error_text(errno));
        continue;
      }
      if (!lies_within(target, confine_links_to)) {
        problem(Kind::kLinkOutside, name,
                std::string("a link to ") + target + ", outside " + confine_links_to.string());
        continue;
      }
    }
    // Flags of 0 follow a link, so st now describes the target, replacing what the earlier lookup
    // may have left.
    if (::fstatat(fd, entry->d_name, &st, 0) != 0) {
      problem(Kind::kUnreadable, name, "cannot be read: " + os_error_text(errno));
      continue;
    }
    if (S_ISDIR(st.st_mode)) continue;  // a link to a folder: not entered
    if (!S_ISREG(st.st_mode)) {
      problem(Kind::kNotRegular, name, "not a regular file (a pipe, a device or a socket)");
      continue;
    }
    FileInfo info;
    if (!info_of(st, &info)) {
      problem(Kind::kUnreadable, name, "its modification time lies outside the years 1678 to 2262");
      continue;
    }
    listing.files.push_back({std::string(name), info});
  }
  return listing;
}

}  // namespace tarnlow
