/*
 * Builds the grid with a counting sort: places are projected to world pixels at zoom 0 and counted
 * by cell, and the counts become the offsets at which their numbers are laid out.
 */
#include "atlas/place_grid.h"

#include "atlas/web_mercator.h"

namespace tarnlow::atlas {

PlaceGrid::PlaceGrid(const std::vector<LatLon>& places) {
  const std::size_t count = places.size();
  x_.resize(count);
  y_.resize(count);
  start_.assign(static_cast<std::size_t>(kCells) * kCells + 1, 0);
  std::vector<std::uint32_t> cell_of(count);
  for (std::size_t i = 0; i < count; ++i) {
    const mercator::Point at = mercator::to_world(places[i].lat, places[i].lon, 0);
    x_[i] = at.x;
    y_[i] = at.y;
    cell_of[i] = static_cast<std::uint32_t>(cell(at.y) * kCells + cell(at.x));
    // Counted one slot late, so that the running sum leaves start_[c] at the first place of cell
    // c: counts 2, 0, 3 give starts 0, 2, 2, 5.
    ++start_[cell_of[i] + 1];
  }
  for (std::size_t c = 1; c < start_.size(); ++c) start_[c] += start_[c - 1];
  // Counting sort: each cell's places together, in place order.
  order_.resize(count);
  std::vector<std::uint32_t> next(start_.begin(), start_.end() - 1);
  for (std::size_t i = 0; i < count; ++i)
    order_[next[cell_of[i]]++] = static_cast<std::uint32_t>(i);
}

}  // namespace tarnlow::atlas
