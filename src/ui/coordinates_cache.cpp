#include "ui/coordinates_cache.h"

#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnlow::ui {
namespace {

using Json = nlohmann::json;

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

}  // namespace

CoordinatesCache CoordinatesCache::parse(std::string_view text) {
  CoordinatesCache cache;
  CacheReader reader(cache);
  const bool parsed = Json::sax_parse(text, &reader);
  if (!parsed || !reader.top_is_object()) return {};
  return cache;
}

void CoordinatesCache::add(std::string path, std::optional<LatLon> position) {
  if (const auto known = index_.find(path); known != index_.end()) {
    // A name twice in one file: the later value, as a JSON reader keeps.
    entries_[known->second].position = position;
    return;
  }
  entries_.push_back({std::move(path), position});
  index_.emplace(entries_.back().path, entries_.size() - 1);
}

std::string CoordinatesCache::serialize() const {
  std::string out = "{";
  bool first = true;
  for (const Entry& entry : entries_) {
    std::string name;
    try {
      name = Json(entry.path).dump(-1, ' ', /*ensure_ascii=*/true);
    } catch (const Json::type_error&) {
      continue;  // not UTF-8
    }
    if (!first) out += ", ";
    first = false;
    out += name;
    out += ": ";
    if (!entry.position || !std::isfinite(entry.position->lat) ||
        !std::isfinite(entry.position->lon)) {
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

}  // namespace tarnlow::ui
