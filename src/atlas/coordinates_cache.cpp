#include "atlas/coordinates_cache.h"

#include <charconv>
#include <cmath>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/gps.h"

namespace tarnlow::atlas {
namespace {

using Json = nlohmann::json;

// A place off the globe (a broken tag, a cache from an older version) is
// taken as no coordinates: the map has nowhere to put it.
std::optional<LatLon> on_globe(std::optional<LatLon> position) {
  if (position && !engine::on_globe(position->lat, position->lon)) return std::nullopt;
  return position;
}

// Reads the top-level object member by member, in file order, without
// building a tree: a library of 200,000 photos stays one linear pass.
class CacheReader : public nlohmann::json_sax<Json> {
 public:
  explicit CacheReader(CoordinatesCache& cache) : cache_(cache) {}

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t value) override {
    return number(static_cast<double>(value));
  }
  bool number_unsigned(number_unsigned_t value) override {
    return number(static_cast<double>(value));
  }
  bool number_float(number_float_t value, const string_t&) override { return number(value); }
  bool string(string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }

  bool start_object(std::size_t) override {
    ++depth_;
    if (depth_ == 1) {
      top_is_object_ = true;
    } else if (depth_ == 2) {
      lat_.reset();
      lon_.reset();
    }
    return true;
  }
  bool key(string_t& name) override {
    if (depth_ == 1) {
      path_ = name;
    } else if (depth_ == 2) {
      field_ = name;
    }
    return true;
  }
  bool end_object() override {
    if (depth_ == 2) {
      std::optional<LatLon> position;
      if (lat_ && lon_) position = LatLon{*lat_, *lon_};
      cache_.add(path_, position);
    }
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    ++depth_;
    if (depth_ == 1) return false;  // not an object: nothing to read
    return true;
  }
  bool end_array() override {
    --depth_;
    if (depth_ == 1) cache_.add(path_, std::nullopt);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  bool top_is_object() const { return top_is_object_; }

 private:
  // A value that is not an object: at the top it is no cache; as a member's
  // value it is read as "no coordinates"; inside an entry it is ignored.
  bool scalar() {
    if (depth_ == 0) return false;
    if (depth_ == 1) cache_.add(path_, std::nullopt);
    return true;
  }
  bool number(double value) {
    if (depth_ == 2 && std::isfinite(value)) {
      if (field_ == "lat") lat_ = value;
      if (field_ == "lon") lon_ = value;
      return true;
    }
    return scalar();
  }

  CoordinatesCache& cache_;
  int depth_ = 0;
  bool top_is_object_ = false;
  std::string path_;
  std::string field_;
  std::optional<double> lat_, lon_;
};

void append_number(std::string& out, double value) { out += Json(value).dump(); }

bool take(std::string_view text, std::size_t& pos, std::string_view what) {
  if (text.substr(pos, what.size()) != what) return false;
  pos += what.size();
  return true;
}

// A JSON number at pos, moved past. False when there is none, or it cannot
// be held as a finite double.
bool take_number(std::string_view text, std::size_t& pos, double* value) {
  const std::size_t start = pos;
  auto digit = [&] { return pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; };
  auto digits = [&] {
    if (!digit()) return false;
    while (digit()) ++pos;
    return true;
  };
  if (pos < text.size() && text[pos] == '-') ++pos;
  if (pos < text.size() && text[pos] == '0') {
    ++pos;
  } else if (!digits()) {
    return false;
  }
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    if (!digits()) return false;
  }
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    if (!digits()) return false;
  }
  const char* end = text.data() + pos;
  const auto [stop, error] = std::from_chars(text.data() + start, end, *value);
  return error == std::errc() && stop == end && std::isfinite(*value);
}

}  // namespace

bool CoordinatesCache::read_own_format(std::string_view text) {
  std::size_t pos = 0;
  if (!take(text, pos, "{")) return false;
  if (take(text, pos, "}")) return pos == text.size();
  for (;;) {
    if (!take(text, pos, "\"")) return false;
    const std::size_t start = pos;
    bool escaped = false;
    for (;; ++pos) {
      if (pos >= text.size()) return false;
      const auto c = static_cast<unsigned char>(text[pos]);
      if (c == '"') break;
      if (c == '\\') {
        escaped = true;
        ++pos;  // the escaped character cannot end the name
      } else if (c < 0x20 || c >= 0x80) {
        return false;  // not written by us; the full reader judges it
      }
    }
    std::string_view path = text.substr(start, pos - start);
    ++pos;
    if (escaped) {
      // Rare (names beyond ASCII): the JSON library undoes the escapes.
      try {
        path = storage_.emplace_back(
            Json::parse(text.substr(start - 1, pos - start + 1)).get<std::string>());
      } catch (const Json::exception&) {
        return false;
      }
    }
    if (!take(text, pos, ": ")) return false;
    std::optional<LatLon> position;
    if (!take(text, pos, "null")) {
      LatLon read;
      if (!take(text, pos, "{\"lat\": ") || !take_number(text, pos, &read.lat) ||
          !take(text, pos, ", \"lon\": ") || !take_number(text, pos, &read.lon) ||
          !take(text, pos, "}")) {
        return false;
      }
      position = read;
    }
    entries_.push_back({path, on_globe(position)});
    if (take(text, pos, ", ")) continue;
    return take(text, pos, "}") && pos == text.size();
  }
}

CoordinatesCache CoordinatesCache::parse(std::string text) {
  std::optional<CoordinatesCache> cache = parse_checked(std::move(text));
  return cache ? std::move(*cache) : CoordinatesCache();
}

std::optional<CoordinatesCache> CoordinatesCache::parse_checked(std::string text) {
  CoordinatesCache cache;
  const std::string_view kept = cache.storage_.emplace_back(std::move(text));
  if (cache.read_own_format(kept)) {
    cache.index_entries();
    return cache;
  }
  // Anything else that is JSON (written by hand or by another tool) is read
  // in full; the names are then copied.
  CoordinatesCache other;
  CacheReader reader(other);
  const bool parsed = Json::sax_parse(kept, &reader);
  if (!parsed || !reader.top_is_object()) return std::nullopt;
  return other;
}

void CoordinatesCache::add(std::string path, std::optional<LatLon> position) {
  position = on_globe(position);
  if (const auto known = index_.find(path); known != index_.end()) {
    entries_[known->second].position = position;
    return;
  }
  const std::string_view kept = storage_.emplace_back(std::move(path));
  index_.emplace(kept, entries_.size());
  entries_.push_back({kept, position});
}

void CoordinatesCache::index_entries() {
  // Sized once: growing the index step by step costs more than filling it.
  index_.reserve(entries_.size());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const auto [at, added] = index_.emplace(entries_[i].path, kept);
    if (added) {
      entries_[kept++] = entries_[i];
    } else {
      // A name twice in one file: its first place, the later value, as a
      // JSON reader keeps.
      entries_[at->second].position = entries_[i].position;
    }
  }
  entries_.resize(kept);
}

std::string CoordinatesCache::serialize() const {
  std::string out = "{";
  bool first = true;
  for (const Entry& entry : entries_) {
    std::string name;
    try {
      name = Json(std::string(entry.path)).dump(-1, ' ', /*ensure_ascii=*/true);
    } catch (const Json::type_error&) {
      continue;  // not UTF-8
    }
    if (!first) out += ", ";
    first = false;
    out += name;
    out += ": ";
    if (!entry.position) {
      out += "null";
      continue;
    }
    out += "{\"lat\": ";
    append_number(out, entry.position->lat);
    out += ", \"lon\": ";
    append_number(out, entry.position->lon);
    out += "}";
  }
  out += "}";
  return out;
}

}  // namespace tarnlow::atlas
