// What a destination already holds, for the duplicate test.
//
// The index maps (file name in lower case, size) to every file under the
// destination with that name and size, in walk order, followed by the copies
// the current job adds. It lives for one copy job.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "engine/file_walk.h"

namespace tarnlow::engine {

struct IndexKey {
  std::string name_lower;
  std::uintmax_t size = 0;
  bool operator==(const IndexKey&) const = default;
};

struct IndexKeyHash {
  std::size_t operator()(const IndexKey& key) const noexcept {
    const std::size_t h = std::hash<std::string>{}(key.name_lower);
    return h ^ (key.size + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

struct IndexEntry {
  std::int64_t mtime_ns = 0;
  std::string path;  // the full path, as text
};

// An open-addressing table: one probe in a flat array per lookup, where a
// node-based map chases a pointer per step through hundreds of thousands of
// entries.
using DestinationIndex = absl::flat_hash_map<IndexKey, std::vector<IndexEntry>, IndexKeyHash>;

// Letter case folded for ASCII letters only; camera file names are ASCII.
std::string to_lower_ascii(std::string_view text);

// Our own temporary copies (".tarnlow-*.part"): never indexed, never media.
bool is_temporary_copy_name(std::string_view name);

// Walks dest_root once and indexes every file at any depth. Logs
// "Indexing backup drive {dest_root}... this may take a moment." first and,
// when dest_root exists, "Index complete. Found {count} existing files.".
DestinationIndex index_existing_files(const std::filesystem::path& dest_root);

// Appends a new copy under its key.
void add_to_index(DestinationIndex& index, std::string_view name, const FileInfo& info,
                  const std::filesystem::path& copy_path);

// Whether the source file is already in the index: a candidate of equal name
// (ignoring case) and size whose time lies within 2.1 seconds, or failing
// that, whose first 128 KiB have the same fingerprint. Logs the skip message
// and returns the matching entry; nullopt when none matches. Candidates that
// cannot be read are passed over.
std::optional<IndexEntry> find_duplicate(const DestinationIndex& index, std::string_view name,
                                         const FileInfo& info,
                                         const std::filesystem::path& source_path);

}  // namespace tarnlow::engine
