#include "engine/gps.h"

#include <exiv2/exiv2.hpp>

#include <cmath>
#include <mutex>
#include <string>

namespace tarnlow::engine {
namespace {

// Exiv2 0.27's type ids of its video formats (riffvideo.hpp, matroskavideo.hpp,
// quicktimevideo.hpp, asfvideo.hpp); those headers do not build on their own.
constexpr int kRiff = 20;
constexpr int kMatroska = 21;
constexpr int kQuickTime = 22;
constexpr int kAsf = 24;

// The numbers of a GPS value, one per component; nullopt for a component of
// a kind that is not numeric.
std::vector<DmsPart> parts_of(const Exiv2::Value& value) {
  std::vector<DmsPart> parts;
  const auto count = value.count();
  for (long i = 0; i < count; ++i) {
    switch (value.typeId()) {
      case Exiv2::unsignedRational:
      case Exiv2::signedRational: {
        const Exiv2::Rational r = value.toRational(i);
        parts.push_back(static_cast<double>(r.first) / static_cast<double>(r.second));
        break;
      }
      case Exiv2::unsignedByte:
      case Exiv2::unsignedShort:
      case Exiv2::unsignedLong:
      case Exiv2::signedByte:
      case Exiv2::signedShort:
      case Exiv2::signedLong:
        parts.push_back(static_cast<double>(value.toLong(i)));
        break;
      case Exiv2::tiffFloat:
      case Exiv2::tiffDouble:
        parts.push_back(static_cast<double>(value.toFloat(i)));
        break;
      default:
        parts.push_back(std::nullopt);
    }
  }
  return parts;
}

// A GPS tag's value, or nullptr when it is missing or empty.
const Exiv2::Value* find_tag(const Exiv2::ExifData& exif, const char* key) {
  const auto it = exif.findKey(Exiv2::ExifKey(key));
  if (it == exif.end() || it->count() == 0) return nullptr;
  return &it->value();
}

}  // namespace

void init_metadata_reader() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize();
#ifdef EXV_ENABLE_BMFF
    Exiv2::enableBMFF(true);
#endif
  });
}

std::optional<double> get_decimal_from_dms(const std::vector<DmsPart>& dms, std::string_view ref) {
  if (dms.size() < 3 || !dms[0] || !dms[1] || !dms[2]) return std::nullopt;
  double decimal = *dms[0] + *dms[1] / 60.0 + *dms[2] / 3600.0;
  if (ref == "S" || ref == "W") decimal = -decimal;
  if (!std::isfinite(decimal)) return std::nullopt;
  return decimal;
}

std::optional<Coordinates> extract_gps_coordinates(const std::filesystem::path& image_path) {
  init_metadata_reader();
  try {
    // Video containers carry no EXIF GPS directory, and Exiv2 0.27's video
    // parsers read past their buffers on real camera files: never hand them
    // a video. Telling the type reads only the file's first bytes.
    switch (Exiv2::ImageFactory::getType(image_path.string())) {
      case Exiv2::ImageType::none:
      case kRiff:
      case kMatroska:
      case kQuickTime:
      case kAsf:
        return std::nullopt;
      default:
        break;
    }
    auto image = Exiv2::ImageFactory::open(image_path.string());
    if (image.get() == nullptr) return std::nullopt;
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    if (exif.empty()) return std::nullopt;

    const Exiv2::Value* latitude = find_tag(exif, "Exif.GPSInfo.GPSLatitude");
    const Exiv2::Value* latitude_ref = find_tag(exif, "Exif.GPSInfo.GPSLatitudeRef");
    const Exiv2::Value* longitude = find_tag(exif, "Exif.GPSInfo.GPSLongitude");
    const Exiv2::Value* longitude_ref = find_tag(exif, "Exif.GPSInfo.GPSLongitudeRef");
    if (!latitude || !latitude_ref || !longitude || !longitude_ref) return std::nullopt;
    const std::string lat_ref = latitude_ref->toString();
    const std::string lon_ref = longitude_ref->toString();
    if (lat_ref.empty() || lon_ref.empty()) return std::nullopt;

    const auto lat = get_decimal_from_dms(parts_of(*latitude), lat_ref);
    const auto lon = get_decimal_from_dms(parts_of(*longitude), lon_ref);
    if (!lat || !lon) return std::nullopt;
    return Coordinates{*lat, *lon};
  } catch (...) {
    // Exiv2 reports unreadable and malformed files by exception; all of them
    // simply mean no coordinates.
    return std::nullopt;
  }
}

}  // namespace tarnlow::engine
