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

namespace tarnlow::ui {

struct LatLon {
  double lat = 0;
  double lon = 0;
};

class CoordinatesCache {
 public:
  struct Entry {
    std::string path;
    std::optional<LatLon> position;  // none: the photo holds no coordinates
  };

  // The cache in text; empty when the text is not JSON or its top level is
  // not an object. An entry whose value is neither null nor an object with
  // numeric "lat" and "lon" counts as read without coordinates.
  static CoordinatesCache parse(std::string_view text);

  // One line: ", " between members, ": " after names, every character
  // outside ASCII as a \u escape, numbers in their shortest round-trip form.
  // A path that is not valid UTF-8 cannot stand in JSON: it is left out, and
  // so read again at the next scan.
  std::string serialize() const;

  bool contains(std::string_view path) const { return index_.count(path) != 0; }
  // Adds the path at the end; a path already there keeps its place and
  // takes the new value.
  void add(std::string path, std::optional<LatLon> position);

  const std::deque<Entry>& entries() const noexcept { return entries_; }
  std::size_t size() const noexcept { return entries_.size(); }

 private:
  // A deque keeps its elements in place, so the index can point into them.
  std::deque<Entry> entries_;
  std::unordered_map<std::string_view, std::size_t> index_;
};

}  // namespace tarnlow::ui
