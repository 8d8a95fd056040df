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

#include "base/file_system.h"

namespace tarnlow::engine {

using tarnlow::FileInfo;
using tarnlow::kListingMayLag;
using tarnlow::lies_within;
using tarnlow::resolved_path;
using tarnlow::WalkProblem;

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
  // Where the folders are listed; none: the system's own.
  FileSystem* file_system = nullptr;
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

// Stat of one regular file, a symbolic link followed, by fs (the system's
// own by default). False when it fails.
bool stat_file(const std::filesystem::path& path, FileInfo* info,
               FileSystem& fs = real_file_system());

}  // namespace tarnlow::engine
