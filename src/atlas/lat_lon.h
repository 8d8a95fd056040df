// A place on the earth, in degrees.
#pragma once

namespace tarnlow::atlas {

struct LatLon {
  double lat = 0;
  double lon = 0;
};

}  // namespace tarnlow::atlas
