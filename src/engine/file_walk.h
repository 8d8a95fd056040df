// One pass over a folder tree, as the index and the card scan need it.
//
// Folders are visited top-down: all files of a folder in listing order, then
// each sub-folder in listing order (depth first). Symbolic links to folders
// are not entered. What cannot be read is passed over, and reported when the
// caller asks (a card scan must not lose a file without a word).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tarnlow::engine {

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

// Something the walk passed over.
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

struct WalkOptions {
  // Threads listing folders at once, the calling one included; 0 takes the
  // machine's cores, at most four. Statting is most of a walk, and a second
  // core or a second request in flight to the disk halves it.
  unsigned threads = 0;
  // When set, symbolic links among the wanted files are followed only when
  // their target lies inside this folder (given as its canonical path).
  std::filesystem::path confine_links_to;
  // Told of everything passed over, on the calling thread, in walk order.
  // Without it the walk passes over silently.
  std::function<void(const WalkProblem&)> problem;
  // Ends the walk early: checked at every directory entry, by every thread.
  // The caller tells a cut-off walk by the token, after the call.
  std::stop_token cancel;
  // When false, a file its directory entry shows to be regular is handed
  // over with an empty FileInfo and costs no stat: for callers that need
  // names alone. Links and entries of unknown type are still stat-ed, to
  // learn what they are. (Windows lists the details with the names anyway.)
  bool stat_files = true;
};

// wanted(name) decides from the name alone whether a file is stat-ed; only
// then is found(path, name, info) called, for regular files alone. Files
// whose stat fails (vanished, broken link, a time outside the nanosecond
// range), that are not regular files, and links that turn out to be folders
// are passed over (and reported to options.problem, links to folders
// excepted). One stat per wanted file; folders cost none where the
// directory entry tells their type. The path is handed over as text: a
// destination can hold hundreds of thousands of files, and parsing each into
// a std::filesystem::path would cost more than the walk.
//
// found is called on the calling thread only, always in the order above;
// wanted may be called from several threads at once.
void walk_files(const std::filesystem::path& root,
                const std::function<bool(std::string_view name)>& wanted,
                const std::function<void(const std::string& path, std::string_view name,
                                         const FileInfo& info)>& found,
                const WalkOptions& options = {});

// The absolute path with links and ".." resolved as far as it exists;
// empty when that fails.
std::filesystem::path resolved_path(const std::filesystem::path& path);

// Whether path (resolved as above) is root or lies inside it; root must be
// resolved already.
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& root);

// Stat of one regular file, a symbolic link followed. False when it fails.
bool stat_file(const std::filesystem::path& path, FileInfo* info);

// Whether a listing's size and times of a file can lag its own: NTFS
// brings a folder's entry for a file up to date lazily (a file still open
// for writing, one written through another hard link). What must be exact
// is then taken from the file itself (stat_file).
#ifdef _WIN32
inline constexpr bool kListingMayLag = true;
#else
inline constexpr bool kListingMayLag = false;
#endif

}  // namespace tarnlow::engine
