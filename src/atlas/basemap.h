// The offline basemap: land and country borders from Natural Earth's
// TopoJSON (assets/basemap), for drawing under the map tiles and where
// tiles are missing.
#pragma once

#include <string_view>
#include <vector>

#include "base/status.h"

namespace tarnlow::atlas {

struct LonLat {
  double lon = 0;
  double lat = 0;
};

struct Basemap {
  // Land polygons' rings (outer rings and holes; filled even-odd). Each ring
  // is unwrapped across the 180th meridian: its longitudes run on without a
  // jump, past 180 or below -180 where it crosses, so that it is drawn whole
  // once shifted by a world's width.
  std::vector<std::vector<LonLat>> land;
  // Borders between countries: the arcs that two countries share, as
  // lines, unwrapped the same way.
  std::vector<std::vector<LonLat>> borders;
};

// Decodes TopoJSON topologies (quantized, delta-encoded arcs and their
// transform): the object "land" of land_topology and "countries" of
// countries_topology into *basemap; anything else fails (kBadData), saying
// why.
Status decode_basemap(std::string_view land_topology, std::string_view countries_topology,
                      Basemap* basemap);

}  // namespace tarnlow::atlas
