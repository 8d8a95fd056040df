// The Atlas's memory of where each photo was taken: "coordinates_cache.json"
// in the report folder, one JSON object from a photo's full path to
// {"lat": ..., "lon": ...} or null (read, and without coordinates).
//
// Entries are only ever added, and keep their order: those read from the
// file in file order, then new ones in the order they were added.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "atlas/lat_lon.h"

namespace tarnlow::atlas {

class CoordinatesCache {
 public:
  struct Entry {
    std::string_view path;           // into the cache's own storage
    std::optional<LatLon> position;  // none: the photo holds no coordinates
  };

  CoordinatesCache() = default;
  // Entries point into the cache's storage: moved, never copied.
  CoordinatesCache(CoordinatesCache&&) = default;
  CoordinatesCache& operator=(CoordinatesCache&&) = default;
  CoordinatesCache(const CoordinatesCache&) = delete;
  CoordinatesCache& operator=(const CoordinatesCache&) = delete;

  // The cache in text; empty when the text is not JSON or its top level is
  // not an object. An entry whose value is neither null nor an object with
  // numeric "lat" and "lon" counts as read without coordinates, and so
  // does a place off the globe (latitude beyond +-90, longitude beyond
  // +-180), here and in add(). The text is
  // kept, and names without escapes are used where they stand in it: a
  // library of 200,000 photos is read without a copy of each name.
  static CoordinatesCache parse(std::string text);
  // The same, but none when the text is not a cache (not JSON, or not an
  // object at its top level).
  static std::optional<CoordinatesCache> parse_checked(std::string text);

  // One line: ", " between members, ": " after names, every character
  // outside ASCII as a \u escape, numbers in their shortest round-trip form.
  // A path that is not valid UTF-8 cannot stand in JSON: it is left out, and
  // so read again at the next scan.
  std::string serialize() const;

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  bool contains(std::string_view path) const { return find(path) != npos; }
  // The place of the path's entry, or npos. A scan walks the folders in
  // the order of the scan that wrote the cache, so a caller that passes the
  // place after its last hit finds most paths there, without a look-up in
  // the index (which costs a cache miss or three per path).
  std::size_t find(std::string_view path, std::size_t expected = npos) const {
    if (expected < entries_.size() && entries_[expected].path == path) return expected;
    const auto known = index_.find(path);
    return known == index_.end() ? npos : known->second;
  }
  // Adds the path at the end; a path already there keeps its place and
  // takes the new value.
  void add(std::string path, std::optional<LatLon> position);

  const std::vector<Entry>& entries() const noexcept { return entries_; }
  std::size_t size() const noexcept { return entries_.size(); }

 private:
  // Reads text in the exact form serialize() writes, names in place; false
  // at the first thing outside that form (the caller then starts afresh with
  // a full JSON reader). The entries are indexed afterwards, all at once.
  bool read_own_format(std::string_view text);
  void index_entries();

  // The file's text and every name not taken from it. A deque keeps its
  // elements in place as it grows and when it is moved, so views into them
  // stay valid.
  std::deque<std::string> storage_;
  std::vector<Entry> entries_;
  std::unordered_map<std::string_view, std::size_t> index_;
};

}  // namespace tarnlow::atlas
