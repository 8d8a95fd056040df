// The Atlas's markers from the coordinates cache: photos taken at
// practically the same spot (the same position to three decimals, about
// 100 m) gathered into one marker, and the view that shows them all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "atlas/coordinates_cache.h"

namespace tarnlow::atlas {

struct MarkerCluster {
  LatLon position;                 // rounded to three decimals
  std::vector<std::string> names;  // the photos' file names, in cache order
  // The file name for one photo, "{n} photos" for more.
  std::string label() const;
};

struct MarkerPlot {
  std::vector<MarkerCluster> clusters;  // in order of first use
  std::int64_t photos = 0;              // entries placed in clusters
  enum class View { kUnchanged, kFitBox, kCentre } view = View::kUnchanged;
  LatLon north_west, south_east;  // kFitBox: 0.05 degrees around the clusters
  LatLon centre;                  // kCentre: the one cluster, at zoom 15
};

// Skips entries without coordinates, those within 0.001 of (0, 0) on both
// axes, and, when shown is given, those whose flag there is not set.
MarkerPlot plot_markers(const CoordinatesCache& cache, const std::vector<bool>* shown = nullptr);

// x rounded to three decimal places, judged on its exact binary value
// (halves to even), as the double nearest that decimal.
double round3(double x);

}  // namespace tarnlow::atlas
