/*
 * Groups the cache's positions by their rounded value in a single pass, then derives the view from
 * the clusters. An entry that passes the filters is rounded, turned into an integer key and looked
 * up in a hash map that holds the index of its cluster, so clusters keep the order in which they
 * first appear. The bounding box is taken afterwards from the rounded positions, not the raw ones.
 */
#include "atlas/marker_clusters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <unordered_map>

namespace tarnlow::atlas {
namespace {

std::string_view file_name(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

double round3(double x) {
  const double scaled = x * 1000.0;
  const double fraction = scaled - std::floor(scaled);
  if (std::fabs(fraction - 0.5) > 1e-6) {
    // Clearly nearer one neighbour: k / 1000 is the double nearest the
    // rounded decimal.
    return std::round(scaled) / 1000.0 + 0.0;  // -0.0 is the same place as 0.0
  }
  // Near a half: printf rounds the exact binary value correctly, and
  // reading the text back gives the double nearest the rounded decimal.
  char text[64];
  // 0.0625 scales to 62.5, an exact half: printf gives 0.062 where std::round would have given
  // 0.063.
  std::snprintf(text, sizeof text, "%.3f", x);
  return std::strtod(text, nullptr) + 0.0;
}

std::string MarkerCluster::label() const {
  return names.size() == 1 ? names.front() : std::to_string(names.size()) + " photos";
}

MarkerPlot plot_markers(const CoordinatesCache& cache, const std::vector<bool>* shown) {
  MarkerPlot plot;
  // Rounded positions as whole thousandths: the key of their cluster.
  struct Place {
    long long lat, lon;
    bool operator==(const Place&) const = default;
  };
  struct PlaceHash {
    std::size_t operator()(const Place& p) const {
      return std::hash<long long>()(p.lat * 1'000'003LL ^ p.lon);
    }
  };
  std::unordered_map<Place, std::size_t, PlaceHash> by_position;
  for (std::size_t i = 0; i < cache.entries().size(); ++i) {
    const CoordinatesCache::Entry& entry = cache.entries()[i];
    if (!entry.position) continue;
    // Flags go by the entry's index in the cache; entries past the end of a short list count as
    // not shown.
    if (shown != nullptr && (i >= shown->size() || !(*shown)[i])) continue;
    const LatLon raw = *entry.position;
    if (std::fabs(raw.lat) < 0.001 && std::fabs(raw.lon) < 0.001) continue;
    const LatLon rounded{round3(raw.lat), round3(raw.lon)};
    // llround, not a cast: 1.005 * 1000 comes out just under 1005 and would be cut to 1004.
    const Place key{std::llround(rounded.lat * 1000), std::llround(rounded.lon * 1000)};
    // The index offered is the one the new cluster will get, so the push_back must follow before
    // the next look-up.
    const auto [at, added] = by_position.try_emplace(key, plot.clusters.size());
    if (added) plot.clusters.push_back({rounded, {}});
    plot.clusters[at->second].names.emplace_back(file_name(entry.path));
    ++plot.photos;
  }
  if (plot.clusters.empty()) return plot;
  LatLon least = plot.clusters.front().position;
  LatLon greatest = least;
  for (const MarkerCluster& cluster : plot.clusters) {
    least.lat = std::min(least.lat, cluster.position.lat);
    least.lon = std::min(least.lon, cluster.position.lon);
    greatest.lat = std::max(greatest.lat, cluster.position.lat);
    greatest.lon = std::max(greatest.lon, cluster.position.lon);
  }
  // A difference on one axis is enough for a box: latitudes 48.1 and 48.3 give edges at 48.05 and
  // 48.35.
  if (least.lat != greatest.lat || least.lon != greatest.lon) {
    plot.view = MarkerPlot::View::kFitBox;
    plot.north_west = {greatest.lat + 0.05, least.lon - 0.05};
    plot.south_east = {least.lat - 0.05, greatest.lon + 0.05};
  } else {
    plot.view = MarkerPlot::View::kCentre;
    plot.centre = least;
  }
  return plot;
}

}  // namespace tarnlow::atlas
