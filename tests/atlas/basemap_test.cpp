// The offline basemap's TopoJSON decoding: quantized delta arcs through the
// transform, arcs walked backwards, rings unwrapped across the 180th
// meridian, borders as the arcs two countries share; and the real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "atlas/basemap.h"
#include "support/temp_dir.h"

using tarnlow::StatusCode;
using tarnlow::atlas::decode_basemap;
using tarnlow::testing::read_file;

namespace {

// Two countries side by side sharing arc 1; land is one ring crossing the
// 180th meridian (179 -> -179).
const char* kLand = R"({"type": "Topology", "transform": {"scale": [1, 1], "translate": [170, -10]},
  "arcs": [[[9, 10], [2, 0], [-361, 0]]],
  "objects": {"land": {"type": "GeometryCollection", "geometries": [
    {"type": "MultiPolygon", "arcs": [[[0]]]}]}}})";
const char* kCountries =
    R"({"type": "Topology", "transform": {"scale": [0.5, 0.5], "translate": [0, 0]},
  "arcs": [[[0, 0], [0, 2]], [[0, 2], [2, 0], [0, -2]], [[2, 0], [-2, 0]], [[2, 2], [2, 0], [0, -2], [-2, 0]]],
  "objects": {"countries": {"type": "GeometryCollection", "geometries": [
    {"type": "Polygon", "arcs": [[0, 1, 2]]},
    {"type": "Polygon", "arcs": [[-2, 3]]}]}}})";

}  // namespace

TEST(Basemap, DecodesArcsRingsAndBorders) {
  tarnlow::atlas::Basemap map;
  ASSERT_TRUE(decode_basemap(kLand, kCountries, &map).is_ok());
  ASSERT_EQ(map.land.size(), 1u);
  const auto& ring = map.land[0];
  ASSERT_EQ(ring.size(), 3u);
  EXPECT_DOUBLE_EQ(ring[0].lon, 179);
  EXPECT_DOUBLE_EQ(ring[0].lat, 0);
  EXPECT_DOUBLE_EQ(ring[1].lon, 181);  // -179 unwrapped: no jump across the map
  EXPECT_DOUBLE_EQ(ring[2].lon, 180);  // -180 + 360
  // Arc 1 is the one both countries use, walked once.
  ASSERT_EQ(map.borders.size(), 1u);
  const auto& border = map.borders[0];
  ASSERT_EQ(border.size(), 3u);
  EXPECT_DOUBLE_EQ(border[0].lon, 0);
  EXPECT_DOUBLE_EQ(border[0].lat, 1);
  EXPECT_DOUBLE_EQ(border[1].lon, 1);
  EXPECT_DOUBLE_EQ(border[2].lat, 0);
}

TEST(Basemap, WhatIsNoTopologyIsAnError) {
  tarnlow::atlas::Basemap none;
  EXPECT_EQ(decode_basemap("{", kCountries, &none).code(), StatusCode::kBadData);
  EXPECT_EQ(decode_basemap(R"({"arcs": []})", kCountries, &none).code(), StatusCode::kBadData);
  EXPECT_EQ(decode_basemap(kLand, R"({"type": "Topology"})", &none).code(), StatusCode::kBadData);
}

TEST(Basemap, TheShippedFilesDecode) {
  const std::filesystem::path folder = std::filesystem::path(TARNLOW_SOURCE_DIR) / "assets/basemap";
  tarnlow::atlas::Basemap map;
  ASSERT_TRUE(decode_basemap(read_file(folder / "land-50m.json"),
                             read_file(folder / "countries-50m.json"), &map)
                  .is_ok());
  EXPECT_GT(map.land.size(), 1000u);
  EXPECT_GT(map.borders.size(), 200u);
  // Unwrapped rings never jump by half the world between two points.
  for (const auto& ring : map.land) {
    for (std::size_t i = 1; i < ring.size(); ++i) {
      ASSERT_LT(std::abs(ring[i].lon - ring[i - 1].lon), 180);
    }
  }
}
