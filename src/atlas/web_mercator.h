// Web-Mercator arithmetic of slippy maps: positions to world pixels at a
// zoom level (256 pixels a tile) and back, and the zoom that fits a box.
#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarnlow::atlas::mercator {

inline constexpr int kTileSize = 256;
// The projection ends here; the poles lie at infinity.
inline constexpr double kMaxLatitude = 85.0511287798066;

inline double world_size(int zoom) { return kTileSize * std::ldexp(1.0, zoom); }

struct Point {
  double x = 0;
  double y = 0;
};

inline Point to_world(double lat, double lon, int zoom) {
  const double size = world_size(zoom);
  const double clamped = std::clamp(lat, -kMaxLatitude, kMaxLatitude) * std::numbers::pi / 180;
  return {(lon + 180.0) / 360.0 * size,
          (1.0 - std::asinh(std::tan(clamped)) / std::numbers::pi) / 2.0 * size};
}

inline double latitude_of(double y, int zoom) {
  const double n = std::numbers::pi * (1.0 - 2.0 * y / world_size(zoom));
  return std::atan(std::sinh(n)) * 180.0 / std::numbers::pi;
}

inline double longitude_of(double x, int zoom) { return x / world_size(zoom) * 360.0 - 180.0; }

// The greatest zoom, at most max_zoom, at which the box (north-west and
// south-east corners) fits in width x height pixels.
inline int zoom_to_fit(double north, double west, double south, double east, int width, int height,
                       int max_zoom) {
  for (int zoom = max_zoom; zoom > 0; --zoom) {
    const Point nw = to_world(north, west, zoom);
    const Point se = to_world(south, east, zoom);
    if (se.x - nw.x <= width && se.y - nw.y <= height) return zoom;
  }
  return 0;
}

}  // namespace tarnlow::atlas::mercator
