#include "engine/destination_index.h"

#include <cstdlib>
#include <system_error>

#include "engine/fingerprint.h"
#include "settings/log.h"

namespace tarnlow::engine {

// The time test's window, in nanoseconds so that "exactly 2.1 s" is exact.
constexpr std::int64_t kSameTimeNs = 2'100'000'000;

std::string to_lower_ascii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool is_temporary_copy_name(std::string_view name) {
  return name.starts_with(".tarnlow-") && name.ends_with(".part");
}

DestinationIndex index_existing_files(const std::filesystem::path& dest_root) {
  log::engine().info("Indexing backup drive {}... this may take a moment.", dest_root.string());
  DestinationIndex index;
  std::error_code ec;
  if (!std::filesystem::exists(dest_root, ec)) return index;
  std::size_t count = 0;
  walk_files(
      dest_root, [](std::string_view name) { return !is_temporary_copy_name(name); },
      [&](const std::string& path, std::string_view name, const FileInfo& info) {
        index[{to_lower_ascii(name), info.size}].push_back({info.mtime_ns, path});
        ++count;
      });
  log::engine().info("Index complete. Found {} existing files.", count);
  return index;
}

void add_to_index(DestinationIndex& index, std::string_view name, const FileInfo& info,
                  const std::filesystem::path& copy_path) {
  index[{to_lower_ascii(name), info.size}].push_back({info.mtime_ns, copy_path.string()});
}

std::optional<IndexEntry> find_duplicate(const DestinationIndex& index, std::string_view name,
                                         const FileInfo& info,
                                         const std::filesystem::path& source_path) {
  const auto found = index.find({to_lower_ascii(name), info.size});
  if (found == index.end()) return std::nullopt;

  // The source's header is read at most once, and only when a time differs.
  std::optional<std::string> source_header;
  bool source_unreadable = false;
  for (const IndexEntry& entry : found->second) {
    if (std::llabs(entry.mtime_ns - info.mtime_ns) <= kSameTimeNs) {
      log::engine().info("Skipping {} (Duplicate found at {})", name,
                         std::filesystem::path(entry.path).filename().string());
      return entry;
    }
    if (source_unreadable) continue;
    if (!source_header) {
      std::string hex;
      if (!get_header_hash(source_path, &hex).is_ok()) {
        source_unreadable = true;
        continue;
      }
      source_header = std::move(hex);
    }
    std::string candidate;
    if (get_header_hash(entry.path, &candidate).is_ok() && candidate == *source_header) {
      log::engine().info("Skipping {} (Content Match found at {})", name,
                         std::filesystem::path(entry.path).filename().string());
      return entry;
    }
  }
  return std::nullopt;
}

}  // namespace tarnlow::engine
