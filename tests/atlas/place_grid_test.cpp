/*
 * Holds a spatial index of places to the answer of a plain scan. Places go in as latitude and
 * longitude, boxes are asked for in zoom 0 world coordinates, and both sides must name the same
 * indexes. The scan projects each place with to_world and is the reference for for_each_in, which
 * hands out an index with its projected position. count_near is held to less: it may count too
 * many, but not too few. A grid without places must answer too.
 */
#include "atlas/place_grid.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "atlas/web_mercator.h"

namespace tarnlow::atlas {
namespace {

// What the grid must give: every place in the box, by looking at all.
std::set<std::uint32_t> every_place_in(const std::vector<LatLon>& places, double x0, double y0,
                                       double x1, double y1) {
  std::set<std::uint32_t> found;
  for (std::uint32_t i = 0; i < places.size(); ++i) {
    const mercator::Point at = mercator::to_world(places[i].lat, places[i].lon, 0);
    // Left and top edges belong to the box, right and bottom do not, so boxes laid side by side
    // share no place and {10, 10, 10, 20} holds none.
    if (at.x >= x0 && at.x < x1 && at.y >= y0 && at.y < y1) found.insert(i);
  }
  return found;
}

TEST(PlaceGrid, FindsExactlyThePlacesInABoxAndCountsAtLeastThem) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> lat(-90, 90), lon(-180, 180);
  std::vector<LatLon> places;
  for (int i = 0; i < 5000; ++i) places.push_back({lat(random), lon(random)});
  // The world's edges and corners, the poles beyond Mercator's reach, and
  // many places on one spot.
  for (const LatLon edge : {LatLon{0, -180}, LatLon{0, 179.9999}, LatLon{90, 0}, LatLon{-90, 0},
                            LatLon{85.0511287798066, 179.999}, LatLon{48.8584, 2.2945}}) {
    places.push_back(edge);
  }
  for (int i = 0; i < 50; ++i) places.push_back({48.8584, 2.2945});
  const PlaceGrid grid(places);
  // 5000 random places, 6 edge cases and 50 repeats make 5056: places on one spot keep an index
  // each.
  ASSERT_EQ(grid.size(), places.size());

  struct Box {
    double x0, y0, x1, y1;
  };
  // Corners from -20 to 270 also put boxes partly or wholly outside the 256 wide world.
  std::uniform_real_distribution<double> corner(-20, 270), side(0, 40);
  std::vector<Box> boxes = {
      {0, 0, 256, 256},          // the world
      {-100, -100, 1000, 1000},  // more than the world
      {128, 0, 128.25, 256},     // a strip one cell wide
      {256, 0, 300, 256},        // beyond the world: nothing
      {10, 10, 10, 20},          // empty
  };
  for (int i = 0; i < 200; ++i) {
    const double x0 = corner(random), y0 = corner(random);
    boxes.push_back({x0, y0, x0 + side(random), y0 + side(random)});
  }
  for (const Box& box : boxes) {
    std::set<std::uint32_t> found;
    grid.for_each_in(box.x0, box.y0, box.x1, box.y1, [&](std::uint32_t i, double x, double y) {
      EXPECT_TRUE(found.insert(i).second) << "place " << i << " given twice";
      EXPECT_TRUE(x >= box.x0 && x < box.x1 && y >= box.y0 && y < box.y1);
    });
    EXPECT_EQ(found, every_place_in(places, box.x0, box.y0, box.x1, box.y1))
        << box.x0 << "," << box.y0 << " - " << box.x1 << "," << box.y1;
    EXPECT_GE(grid.count_near(box.x0, box.y0, box.x1, box.y1), found.size());
  }
}

TEST(PlaceGrid, NoPlacesGiveNothing) {
  const PlaceGrid grid;
  EXPECT_EQ(grid.size(), 0u);
  EXPECT_EQ(grid.count_near(0, 0, 256, 256), 0u);
  grid.for_each_in(0, 0, 256, 256, [](std::uint32_t, double, double) { ADD_FAILURE(); });
}

}  // namespace
}  // namespace tarnlow::atlas
