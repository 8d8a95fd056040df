/*
 * Turns two TopoJSON texts into longitude/latitude lines for drawing. Each text's arcs are decoded
 * first; the geometries then refer to them by signed number, and ring_of joins them into whole
 * rings. Land rings are kept as they come, while for countries only the arcs shared by two of them
 * are kept. Helpers let JSON and range errors escape, and decode_basemap turns them into a
 * bad-data status.
 */
#include "atlas/basemap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace tarnlow::atlas {
namespace {

using Json = nlohmann::json;
using Ring = std::vector<LonLat>;

// The topology's arcs as positions, the deltas summed and the transform
// applied.
std::vector<Ring> decode_arcs(const Json& topology) {
  const Json& transform = topology.at("transform");
  const double scale_x = transform.at("scale").at(0).get<double>();
  const double scale_y = transform.at("scale").at(1).get<double>();
  const double translate_x = transform.at("translate").at(0).get<double>();
  const double translate_y = transform.at("translate").at(1).get<double>();
  std::vector<Ring> arcs;
  for (const Json& arc : topology.at("arcs")) {
    Ring points;
    // The running sums stay integers and are scaled only on output, so rounding does not build up
    // along an arc. Deltas (10, 5) and (2, -1) give (10, 5) and (12, 4); with scale 0.5 and
    // translate -180 the longitudes are -175 and -174.
    std::int64_t x = 0, y = 0;
    for (const Json& delta : arc) {
      x += delta.at(0).get<std::int64_t>();
      y += delta.at(1).get<std::int64_t>();
      points.push_back({static_cast<double>(x) * scale_x + translate_x,
                        static_cast<double>(y) * scale_y + translate_y});
    }
    arcs.push_back(std::move(points));
  }
  return arcs;
}

// Arc index i, or ~i for arc i walked backwards.
std::size_t arc_number(std::int64_t index) {
  // The complement, unlike a minus sign, gives arc 0 a backwards form too: -1 means arc 0, -3
  // means arc 2.
  return static_cast<std::size_t>(index >= 0 ? index : ~index);
}

// Compares each longitude with the already shifted one before it and carries the shift onwards:
// 179, -179, -178 steps by -358, so the shift becomes 360 and the result is 179, 181, 182.
void unwrap(Ring& ring) {
  double shift = 0;
  for (std::size_t i = 1; i < ring.size(); ++i) {
    const double step = ring[i].lon + shift - ring[i - 1].lon;
    if (step > 180) shift -= 360;
    if (step < -180) shift += 360;
    ring[i].lon += shift;
  }
}

Ring ring_of(const Json& indices, const std::vector<Ring>& arcs) {
  Ring ring;
  for (const Json& entry : indices) {
    const std::int64_t index = entry.get<std::int64_t>();
    const Ring& arc = arcs.at(arc_number(index));
    Ring piece(arc);
    if (index < 0) std::reverse(piece.begin(), piece.end());
    // Arcs share their end points: each point once.
    ring.insert(ring.end(), piece.begin() + (ring.empty() ? 0 : 1), piece.end());
  }
  // Done after joining, because each arc starts again from its own unshifted longitudes.
  unwrap(ring);
  return ring;
}

// Every polygon ring's arc list of a Polygon or MultiPolygon.
template <typename Visit>
void for_each_ring(const Json& geometry, const Visit& visit) {
  const std::string type = geometry.at("type").get<std::string>();
  if (type == "Polygon") {
    for (const Json& ring : geometry.at("arcs")) visit(ring);
  } else if (type == "MultiPolygon") {
    for (const Json& polygon : geometry.at("arcs")) {
      for (const Json& ring : polygon) visit(ring);
    }
  } else if (type == "GeometryCollection") {
    for (const Json& inner : geometry.at("geometries")) for_each_ring(inner, visit);
  }
}

}  // namespace

Status decode_basemap(std::string_view land_topology, std::string_view countries_topology,
                      Basemap* basemap) {
  // Filled locally, so a failure halfway leaves *basemap as it was.
  Basemap map;
  try {
    const Json land = Json::parse(land_topology);
    const std::vector<Ring> land_arcs = decode_arcs(land);
    for_each_ring(land.at("objects").at("land"),
                  [&](const Json& ring) { map.land.push_back(ring_of(ring, land_arcs)); });

    const Json countries = Json::parse(countries_topology);
    const std::vector<Ring> country_arcs = decode_arcs(countries);
    // A border is an arc used by two different countries.
    std::map<std::size_t, std::set<std::size_t>> users;
    std::size_t country = 0;
    for (const Json& geometry : countries.at("objects").at("countries").at("geometries")) {
      for_each_ring(geometry, [&](const Json& ring) {
        // Neighbours usually walk a shared arc in opposite directions; arc_number brings both to
        // one key. The set counts a country once, however many of its rings use the arc.
        for (const Json& entry : ring) users[arc_number(entry.get<std::int64_t>())].insert(country);
      });
      ++country;
    }
    for (const auto& [arc, by] : users) {
      // One user means a coast, or a line inside a single country.
      if (by.size() < 2) continue;
      Ring line = country_arcs.at(arc);
      unwrap(line);
      map.borders.push_back(std::move(line));
    }
  } catch (const Json::exception& error) {
    return Status::error(StatusCode::kBadData,
                         std::string("not a basemap topology: ") + error.what());
  } catch (const std::out_of_range& error) {
    return Status::error(StatusCode::kBadData,
                         std::string("not a basemap topology: ") + error.what());
  }
  *basemap = std::move(map);
  return Status::ok();
}

}  // namespace tarnlow::atlas
