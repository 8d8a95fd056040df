// One pass over a folder tree, as the index and the card scan need it.
//
// Folders are visited top-down: all files of a folder in listing order, then
// each sub-folder in listing order (depth first). Symbolic links to folders
// are not entered; folders that cannot be listed are passed over silently.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace tarnlow::engine {

// Size and modification time of a file, a symbolic link followed. The time
// keeps the file system's nanoseconds.
struct FileInfo {
  std::uintmax_t size = 0;
  std::int64_t mtime_ns = 0;  // since the epoch

  double mtime_seconds() const noexcept { return static_cast<double>(mtime_ns) / 1e9; }
};

struct WalkOptions {
  // Threads listing folders at once, the calling one included; 0 takes the
  // machine's cores, at most four. Statting is most of a walk, and a second
  // core or a second request in flight to the disk halves it.
  unsigned threads = 0;
};

// wanted(name) decides from the name alone whether a file is stat-ed; only
// then is found(path, name, info) called. Files whose stat fails (vanished,
// broken link, no permission) and links that turn out to be folders are
// passed over. One stat per wanted file; folders cost none where the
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

// Stat of one path, a symbolic link followed. False when it fails.
bool stat_file(const std::filesystem::path& path, FileInfo* info);

}  // namespace tarnlow::engine
