/*
 * Keeps a destination's files in memory by name and size, and uses that to tell whether a card's
 * file is already there. index_existing_files fills the index from a walk, and add_to_index enters
 * further copies. find_duplicates then looks up the files of equal name and size and decides by
 * modification time, falling back to a hash of the header. Names compare without regard to ASCII
 * case. Records refer to their folder and to each other by position, so entries are only ever
 * appended.
 */
#include "engine/internal/destination_index.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <absl/hash/hash.h>

#include "base/file_io.h"
#include "base/temporary_copy_name.h"
#include "hash/file_hash.h"
#include "log/log.h"
#include "log/log_format.h"

namespace tarnlow::engine {

namespace {

// ASCII letters only, whatever the locale: the bytes of a multi-byte UTF-8 character pass
// unchanged, so "É" and "é" stay different.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The last component of a path the walk or the job made (never ending with a
// separator), without parsing the whole path for it.
std::string_view file_name_of(std::string_view path) {
#ifdef _WIN32
  const std::size_t separator = path.find_last_of("\\/");
#else
  const std::size_t separator = path.rfind('/');
#endif
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

// A name hashed as if lower-cased, without making the lower-case copy.
struct FoldedName {
  std::string_view text;

  // Must give equal hashes for names KeyEqual calls equal, hence the folding. "IMG_0001.JPG" is
  // mixed as "img_0001", then ".jpg", then its length, 12.
  template <typename H>
  friend H AbslHashValue(H state, const FoldedName& name) {
    // Eight folded bytes to a word: one mixing step per word, not per byte.
    const std::string_view bytes = name.text;
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
      std::uint64_t word = 0;
      for (std::size_t j = i; j < bytes.size() && j < i + 8; ++j) {
        word = (word << 8) | static_cast<unsigned char>(fold(bytes[j]));
      }
      state = H::combine(std::move(state), word);
    }
    return H::combine(std::move(state), bytes.size());
  }
};

}  // namespace

// Inclusive at the limit: times 2,100,000,000 ns apart still match, one nanosecond more does not.
bool same_file_time(std::int64_t a_ns, std::int64_t b_ns) {
  // The window, in nanoseconds so that "exactly 2.1 s" is exact.
  constexpr std::int64_t kSameTimeNs = 2'100'000'000;
  return std::llabs(a_ns - b_ns) <= kSameTimeNs;
}

std::string to_lower_ascii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = fold(c);
  return lower;
}

std::size_t DestinationIndex::KeyHash::operator()(const Key& key) const noexcept {
  return absl::HashOf(FoldedName{key.name}, key.size);
}

bool DestinationIndex::KeyEqual::operator()(const Key& a, const Key& b) const noexcept {
  return a.size == b.size &&
         std::ranges::equal(a.name, b.name, [](char x, char y) { return fold(x) == fold(y); });
}

// The path must end with name; what precedes it, separator included, is the folder. Files walked
// one after another in a folder share its text; coming back to a folder later merely stores it
// again. A renamed copy gets a second record under its earlier name, so either name finds it, but
// it counts as one file.
void DestinationIndex::add_walked(std::string_view path, std::string_view name,
                                  const FileInfo& info) {
  const std::string_view folder = path.substr(0, path.size() - name.size());
  if (folders_.empty() || folders_.back() != folder) folders_.emplace_back(folder);
  append(name, info, static_cast<std::uint32_t>(folders_.size() - 1), false);
  ++files_;
  // Renamed copies are few; they keep their whole path under the old name.
  if (const std::string before = name_before_rename(name, info.mtime_ns); !before.empty()) {
    folders_.emplace_back(path);
    append(before, info, static_cast<std::uint32_t>(folders_.size() - 1), true);
  }
}

// The path is stored whole, so name may differ from the path's last component. No earlier name is
// worked out here: the copy is found under the given name alone.
void DestinationIndex::add(std::string_view name, const FileInfo& info, std::string path) {
  folders_.push_back(std::move(path));
  append(name, info, static_cast<std::uint32_t>(folders_.size() - 1), true);
  ++files_;
}

namespace {

// Splits "{head}_{digits}" into head and the number; false otherwise.
bool split_number(std::string_view text, std::string_view* head, std::int64_t* number) {
  const std::size_t underscore = text.rfind('_');
  if (underscore == std::string_view::npos || underscore == 0) return false;
  const std::string_view digits = text.substr(underscore + 1);
  // Eighteen digits always fit in 64 bits, so the sum below can't overflow.
  if (digits.empty() || digits.size() > 18) return false;
  std::int64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  *head = text.substr(0, underscore);
  *number = value;
  return true;
}

}  // namespace

// Undoes a rename only when the number matches the file's own time, so an ordinary "IMG_0001.JPG"
// is left alone and gives an empty string. With a time of 1700000000 s, "clip_1700000000.mp4"
// gives "clip.mp4"; "clip_1700000000_2.mp4" does too, its 2 failing as a time and the number
// before it passing.
std::string name_before_rename(std::string_view name, std::int64_t mtime_ns) {
  const std::size_t dot = name.rfind('.');
  const std::string_view suffix =
      dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot);
  const std::string_view stem = name.substr(0, name.size() - suffix.size());
  // The seconds are the source's modification time, which the copy keeps; a
  // FAT destination rounds it to two seconds.
  const std::int64_t seconds = mtime_ns / 1'000'000'000;
  auto is_time = [seconds](std::int64_t number) { return std::llabs(number - seconds) <= 2; };
  std::string_view head;
  std::int64_t number = 0;
  if (!split_number(stem, &head, &number)) return {};
  if (is_time(number)) return std::string(head).append(suffix);
  // "{stem}_{seconds}_{n}": the n-th further free name.
  std::string_view first;
  if (split_number(head, &first, &number) && is_time(number)) {
    return std::string(first).append(suffix);
  }
  return {};
}

// names_ and records_ grow together, so one position serves both. The key in chains_ views the
// string held in names_, which must therefore never move or change. Records of equal key are
// linked in the order added; the last one is remembered so that appending needs no walk along the
// chain.
void DestinationIndex::append(std::string_view name, const FileInfo& info, std::uint32_t folder,
                              bool whole_path) {
  const auto record = static_cast<std::uint32_t>(records_.size());
  const std::string_view stored = names_.emplace_back(name);
  records_.push_back({info.mtime_ns, info.ctime_ns, folder, kNone, whole_path});
  const auto [it, inserted] = chains_.try_emplace(Key{stored, info.size}, Chain{record, record});
  if (!inserted) {
    records_[it->second.last].next = record;
    it->second.last = record;
  }
}

std::string DestinationIndex::path_of(std::uint32_t record) const {
  const Record& r = records_[record];
  return r.whole_path ? folders_[r.folder] : folders_[r.folder] + names_[record];
}

std::vector<IndexEntry> DestinationIndex::find(std::string_view name, std::uintmax_t size) const {
  std::vector<IndexEntry> entries;
  const auto found = chains_.find(Key{name, size});
  if (found == chains_.end()) return entries;
  for (std::uint32_t r = found->second.first; r != kNone; r = records_[r].next) {
    entries.push_back({records_[r].mtime_ns, path_of(r), records_[r].ctime_ns});
  }
  return entries;
}

// A missing or unreadable root gives an empty index. Temporary copies are never indexed, only
// listed for a caller that asks for them.
DestinationIndex index_existing_files(const std::filesystem::path& dest_root,
                                      std::vector<std::string>* temporary_copies,
                                      const IndexControl& control) {
  log::engine().info("Indexing backup drive {}... this may take a moment.",
                     log::printable(dest_root.string()));
  DestinationIndex index;
  std::error_code ec;
  if (!std::filesystem::exists(dest_root, ec)) return index;
  constexpr std::size_t kProgressStep = 256;
  WalkOptions options;
  options.cancel = control.cancel;
  options.file_system = control.file_system;
  walk_files(
      dest_root,
      [temporary_copies](std::string_view name) {
        return temporary_copies != nullptr || !is_temporary_copy_name(name);
      },
      [&](const std::string& path, std::string_view name, const FileInfo& info) {
        if (!is_temporary_copy_name(name)) {
          index.add_walked(path, name, info);
          if (control.progress && index.size() % kProgressStep == 0) control.progress(index.size());
        } else if (temporary_copies != nullptr) {
          temporary_copies->push_back(path);
        }
      },
      options);
  // A stopped walk returns what it had gathered so far; the caller has to look at the stop token
  // to know the index is partial.
  if (control.cancel.stop_requested()) return index;
  log::engine().info("Index complete. Found {} existing files.", index.size());
  return index;
}

void add_to_index(DestinationIndex& index, std::string_view name, const FileInfo& info,
                  const std::filesystem::path& copy_path) {
  index.add(name, info, copy_path.string());
}

// Close times settle it without reading any file, and then every such entry is returned. Otherwise
// headers are compared and the first match alone is returned. An unreadable source header yields
// no duplicates.
std::vector<IndexEntry> find_duplicates(const DestinationIndex& index, std::string_view name,
                                        const FileInfo& info, std::string_view source_path,
                                        const std::stop_token& cancel, FileSystem& fs) {
  std::vector<IndexEntry> candidates = index.find(name, info.size);
  std::vector<IndexEntry> found;
  for (IndexEntry& entry : candidates) {
    if (same_file_time(entry.mtime_ns, info.mtime_ns)) found.push_back(std::move(entry));
  }
  if (!found.empty()) {
    log::engine().info("Skipping {} (Duplicate found at {})", log::printable(name),
                       log::printable(file_name_of(found.front().path)));
    return found;
  }
  // The source's header is read at most once, and only when a time differs.
  std::string source_header;
  if (candidates.empty() || !hash::get_header_hash(utf8_path(source_path), &source_header,
                                                   hash::kHeaderBytes, cancel, &fs)
                                 .is_ok()) {
    return found;
  }
  // Reached only when no time matched, so no candidate has been moved from. One that can't be read
  // is passed over.
  for (IndexEntry& entry : candidates) {
    std::string candidate;
    if (hash::get_header_hash(utf8_path(entry.path), &candidate, hash::kHeaderBytes, cancel, &fs)
            .is_ok() &&
        candidate == source_header) {
      log::engine().info("Skipping {} (Content Match found at {})", log::printable(name),
                         log::printable(file_name_of(entry.path)));
      found.push_back(std::move(entry));
      return found;
    }
  }
  return found;
}

std::optional<IndexEntry> find_duplicate(const DestinationIndex& index, std::string_view name,
                                         const FileInfo& info, std::string_view source_path,
                                         const std::stop_token& cancel, FileSystem& fs) {
  std::vector<IndexEntry> found = find_duplicates(index, name, info, source_path, cancel, fs);
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

}  // namespace tarnlow::engine
