// What a destination already holds, for the duplicate test.
//
// The index maps (file name ignoring letter case, size) to every file under
// the destination with that name and size, in walk order, followed by the
// copies the current job adds. It lives for one copy job.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "engine/file_walk.h"

namespace tarnlow::engine {

struct IndexEntry {
  std::int64_t mtime_ns = 0;
  std::string path;  // the full path, as text
  std::int64_t ctime_ns = 0;
};

// A destination can hold hundreds of thousands of files, so the index keeps
// each folder's path once and each file as its name and a small record; full
// paths are put together only for the few entries a lookup returns.
class DestinationIndex {
 public:
  DestinationIndex() = default;
  DestinationIndex(DestinationIndex&&) = default;
  DestinationIndex& operator=(DestinationIndex&&) = default;
  // The table's keys point into names_; a copy would point into the original.
  DestinationIndex(const DestinationIndex&) = delete;
  DestinationIndex& operator=(const DestinationIndex&) = delete;

  // A file found by the walk: path ends with name, and files of one folder
  // come one after the other. A copy that the "rename" policy stored as
  // "{stem}_{seconds}{suffix}" or "{stem}_{seconds}_{n}{suffix}", {seconds}
  // being its own modification time, is also listed under "{stem}{suffix}",
  // the name of the file it was copied from.
  void add_walked(std::string_view path, std::string_view name, const FileInfo& info);
  // A file stored under name, whatever the last component of its path.
  void add(std::string_view name, const FileInfo& info, std::string path);

  // Every entry of this name (any letter case) and size, in the order added.
  std::vector<IndexEntry> find(std::string_view name, std::uintmax_t size) const;

  // Files added (a renamed copy counts once).
  std::size_t size() const noexcept { return files_; }
  bool empty() const noexcept { return files_ == 0; }

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  struct Key {
    std::string_view name;  // into names_, whose elements never move
    std::uintmax_t size = 0;
  };
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(const Key& key) const noexcept;
  };
  struct KeyEqual {
    using is_transparent = void;
    bool operator()(const Key& a, const Key& b) const noexcept;
  };
  struct Chain {
    std::uint32_t first = kNone;
    std::uint32_t last = kNone;
  };
  struct Record {
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    std::uint32_t folder = 0;  // into folders_
    std::uint32_t next = kNone;
    bool whole_path = false;  // folders_[folder] is the whole path, not a folder
  };

  void append(std::string_view name, const FileInfo& info, std::uint32_t folder, bool whole_path);
  std::string path_of(std::uint32_t record) const;

  std::vector<std::string> folders_;  // each ends with its separator
  std::deque<std::string> names_;     // one per record
  std::vector<Record> records_;
  absl::flat_hash_map<Key, Chain, KeyHash, KeyEqual> chains_;
  std::size_t files_ = 0;
};

// The name a copy had before the "rename" policy gave it a new one, or
// empty when name is not of that form for a file of this time.
std::string name_before_rename(std::string_view name, std::int64_t mtime_ns);

// Letter case folded for ASCII letters only; camera file names are ASCII.
std::string to_lower_ascii(std::string_view text);

struct IndexControl {
  // Ends the walk early; the index then holds what was found so far.
  std::stop_token cancel;
  // Told the number of files indexed so far, every few hundred files.
  std::function<void(std::size_t files)> progress;
  // Where the files are listed; none: the system's own.
  FileSystem* file_system = nullptr;
};

// Walks dest_root once and indexes every file at any depth. Logs
// "Indexing backup drive {dest_root}... this may take a moment." first and,
// when dest_root exists and the walk was not cut off, "Index complete. Found
// {count} existing files.". Our temporary copies are never indexed; when
// temporary_copies is given, their paths are collected there.
DestinationIndex index_existing_files(const std::filesystem::path& dest_root,
                                      std::vector<std::string>* temporary_copies = nullptr,
                                      const IndexControl& control = {});

// Appends a new copy under its key.
void add_to_index(DestinationIndex& index, std::string_view name, const FileInfo& info,
                  const std::filesystem::path& copy_path);

// The duplicate test's time test: within 2.1 seconds (a FAT card keeps
// times in steps of two).
bool same_file_time(std::int64_t a_ns, std::int64_t b_ns);

// Whether the source file is already in the index: a candidate of equal name
// (ignoring case) and size whose time lies within 2.1 seconds, or failing
// that, whose first 128 KiB have the same fingerprint. Logs the skip message
// and returns the matching entry; nullopt when none matches. Candidates that
// cannot be read are passed over, as are all once cancel is requested.
// The headers are read through fs.
std::optional<IndexEntry> find_duplicate(const DestinationIndex& index, std::string_view name,
                                         const FileInfo& info, std::string_view source_path,
                                         const std::stop_token& cancel = {},
                                         FileSystem& fs = real_file_system());

// As find_duplicate, with every candidate whose time matches (the first
// that find_duplicate returns, first): which of them holds the card's
// content only a record or a read can tell. Empty when none matches.
std::vector<IndexEntry> find_duplicates(const DestinationIndex& index, std::string_view name,
                                        const FileInfo& info, std::string_view source_path,
                                        const std::stop_token& cancel = {},
                                        FileSystem& fs = real_file_system());

}  // namespace tarnlow::engine
