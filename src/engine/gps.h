// Where a photo was taken, from the GPS tags of its EXIF block.
//
// Reads the file's metadata only, never its pixels. Never fails and never
// logs: any problem gives no coordinates. Safe to call from several threads
// at once once init_metadata_reader() has run.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tarnlow::engine {

struct Coordinates {
  double latitude = 0;   // north positive
  double longitude = 0;  // east positive
};

// One part of a degrees/minutes/seconds value: a number, or something that
// does not convert to one.
using DmsPart = std::optional<double>;

// Degrees + minutes/60 + seconds/3600 from the first three parts; negated for
// a reference of exactly "S" or "W". nullopt when there are fewer than three
// parts, one of them is not a number, or the result is not finite.
std::optional<double> get_decimal_from_dms(const std::vector<DmsPart>& dms, std::string_view ref);

// Whether the values name a place: finite, latitude within -90...90 and
// longitude within -180...180. Anything else is read as no coordinates.
inline bool on_globe(double latitude, double longitude) {
  return latitude >= -90 && latitude <= 90 && longitude >= -180 && longitude <= 180;
}

std::optional<Coordinates> extract_gps_coordinates(const std::filesystem::path& image_path);

// A read that tells "this photo has no coordinates" from "it could not be
// read now": complete is false when the file is not a regular file, cannot
// be opened, changed while it was read (still being written), or could not
// be parsed and cannot be read through either (an I/O error). Only a
// complete read without a position may be remembered as having none.
struct GpsRead {
  std::optional<Coordinates> position;
  bool complete = false;
};
GpsRead read_gps_coordinates(const std::filesystem::path& image_path);

// Sets the metadata reader up once per process, before any thread reads:
// HEIC and CR3 support on, its XMP parser initialised, its own warnings
// silenced. extract_gps_coordinates() calls it too; calling it early from the
// main thread keeps the first reads of two threads from racing.
void init_metadata_reader();

}  // namespace tarnlow::engine
