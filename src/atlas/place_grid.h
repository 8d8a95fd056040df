// Places by where they lie on the world map: a grid over the world at
// zoom 0 (256 pixels wide, Web-Mercator), each cell's places together, so
// that a map view visits the places it shows, not every place there is.
// Immutable once built.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "atlas/lat_lon.h"

namespace tarnlow::atlas {

class PlaceGrid {
 public:
  PlaceGrid() : PlaceGrid(std::vector<LatLon>{}) {}
  explicit PlaceGrid(const std::vector<LatLon>& places);

  std::size_t size() const noexcept { return x_.size(); }
  // Each place whose world position at zoom 0 lies in [x0, x1) x [y0, y1),
  // clipped to the world: f(index, x, y), cell by cell.
  template <typename F>
  void for_each_in(double x0, double y0, double x1, double y1, F&& f) const;
  // At least the number of places for_each_in would give (those of the
  // grid cells the box touches), without visiting them.
  std::size_t count_near(double x0, double y0, double x1, double y1) const;

 private:
  static constexpr int kCells = 1024;  // per side
  static constexpr double kCell = 256.0 / kCells;
  static int cell(double v) { return static_cast<int>(std::clamp(v / kCell, 0.0, kCells - 1.0)); }

  std::vector<double> x_, y_;         // by place
  std::vector<std::uint32_t> start_;  // by cell (row-major), into order_
  std::vector<std::uint32_t> order_;  // place numbers, cell by cell
};

inline std::size_t PlaceGrid::count_near(double x0, double y0, double x1, double y1) const {
  if (!(x1 > 0 && y1 > 0 && x0 < 256 && y0 < 256)) return 0;
  const int cx0 = cell(x0), cx1 = cell(x1), cy0 = cell(y0), cy1 = cell(y1);
  std::size_t count = 0;
  for (int row = cy0; row <= cy1; ++row) {
    const auto row_start = static_cast<std::size_t>(row * kCells);
    count += start_[row_start + static_cast<std::size_t>(cx1) + 1] -
             start_[row_start + static_cast<std::size_t>(cx0)];
  }
  return count;
}

template <typename F>
void PlaceGrid::for_each_in(double x0, double y0, double x1, double y1, F&& f) const {
  if (!(x1 > 0 && y1 > 0 && x0 < 256 && y0 < 256)) return;
  const int cx0 = cell(x0), cx1 = cell(x1), cy0 = cell(y0), cy1 = cell(y1);
  for (int row = cy0; row <= cy1; ++row) {
    const auto row_start = static_cast<std::size_t>(row * kCells);
    const std::uint32_t first = start_[row_start + static_cast<std::size_t>(cx0)];
    const std::uint32_t end = start_[row_start + static_cast<std::size_t>(cx1) + 1];
    for (std::uint32_t k = first; k < end; ++k) {
      const std::uint32_t i = order_[k];
      if (x_[i] >= x0 && x_[i] < x1 && y_[i] >= y0 && y_[i] < y1) f(i, x_[i], y_[i]);
    }
  }
}

}  // namespace tarnlow::atlas
