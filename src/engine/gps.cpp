#include "engine/gps.h"

#include <exiv2/exiv2.hpp>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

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
        // Exiv2's toRational() gives a signed pair: a numerator above 2^31
        // (an iPhone's seconds as n/100000000) would turn negative.
        if (const auto* unsigned_value = dynamic_cast<const Exiv2::URationalValue*>(&value)) {
          const Exiv2::URational r = unsigned_value->value_.at(static_cast<std::size_t>(i));
          parts.push_back(static_cast<double>(r.first) / static_cast<double>(r.second));
          break;
        }
        [[fallthrough]];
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

enum class JpegExif { kFound, kNone, kNotJpeg };

// The EXIF block of a JPEG, read from its first "Exif" APP1 segment alone:
// the XMP packet, IPTC and comments that a full metadata read would parse are
// skipped, which is most of the time spent on a photo. kNone when the file is
// a JPEG without EXIF; kNotJpeg for everything else, and for segment
// structures this reader does not follow, which go the general way.
JpegExif read_jpeg_exif(const std::filesystem::path& path, Exiv2::ExifData* exif) {
  std::ifstream in(path, std::ios::binary);
  unsigned char head[2] = {};
  if (!in.read(reinterpret_cast<char*>(head), 2) || head[0] != 0xFF || head[1] != 0xD8) {
    return JpegExif::kNotJpeg;
  }
  std::vector<char> segment;
  // Real photos have a handful of segments before the image data; a file
  // that loops or lies about lengths ends here rather than running on.
  for (int count = 0; count < 64; ++count) {
    unsigned char marker[2] = {};
    if (!in.read(reinterpret_cast<char*>(marker), 2) || marker[0] != 0xFF)
      return JpegExif::kNotJpeg;
    while (marker[1] == 0xFF) {  // fill bytes
      if (!in.read(reinterpret_cast<char*>(&marker[1]), 1)) return JpegExif::kNotJpeg;
    }
    if (marker[1] == 0xDA || marker[1] == 0xD9) return JpegExif::kNone;           // image data, end
    if (marker[1] == 0x01 || (marker[1] >= 0xD0 && marker[1] <= 0xD7)) continue;  // no length
    unsigned char length_bytes[2] = {};
    if (!in.read(reinterpret_cast<char*>(length_bytes), 2)) return JpegExif::kNotJpeg;
    const int length = (length_bytes[0] << 8 | length_bytes[1]) - 2;
    if (length < 0) return JpegExif::kNotJpeg;
    if (marker[1] != 0xE1 || length < 14) {
      in.seekg(length, std::ios::cur);
      continue;
    }
    segment.resize(static_cast<std::size_t>(length));
    if (!in.read(segment.data(), length)) return JpegExif::kNotJpeg;
    if (std::memcmp(segment.data(), "Exif\0\0", 6) != 0) continue;  // an XMP packet
    const auto* tiff = reinterpret_cast<const Exiv2::byte*>(segment.data() + 6);
    Exiv2::ExifParser::decode(*exif, tiff, static_cast<std::uint32_t>(length - 6));
    return JpegExif::kFound;
  }
  return JpegExif::kNotJpeg;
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

namespace {

// The position, or none; *failed when the reader gave up on the file (a
// malformed file, or a device that failed under it).
std::optional<Coordinates> read_position(const std::filesystem::path& image_path, bool* failed) {
  init_metadata_reader();
  // A pipe or a device under a photo's name would block or never end.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(image_path, ec)) return std::nullopt;
  try {
    Exiv2::ExifData jpeg_exif;
#ifdef __clang__
#pragma clang diagnostic push
// Exiv2 0.27 hands its images out in std::auto_ptr; there is no other way.
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
#endif
    Exiv2::Image::AutoPtr image;
#ifdef __clang__
#pragma clang diagnostic pop
#endif
    const Exiv2::ExifData* exif = nullptr;
    switch (read_jpeg_exif(image_path, &jpeg_exif)) {
      case JpegExif::kFound:
        exif = &jpeg_exif;
        break;
      case JpegExif::kNone:
        return std::nullopt;
      case JpegExif::kNotJpeg:
        // Opening only tells the type; nothing is parsed before readMetadata.
#ifdef EXV_UNICODE_PATH
        // Windows: the name as the system spells it, not through a code page.
        image = Exiv2::ImageFactory::open(image_path.wstring());
#else
        image = Exiv2::ImageFactory::open(image_path.string());
#endif
        if (image.get() == nullptr) return std::nullopt;
        switch (image->imageType()) {
          // Video containers carry no EXIF GPS directory, and Exiv2 0.27's
          // video parsers read past their buffers on real camera files.
          case kRiff:
          case kMatroska:
          case kQuickTime:
          case kAsf:
            return std::nullopt;
          default:
            break;
        }
        image->readMetadata();
        exif = &image->exifData();
        break;
    }
    if (exif->empty()) return std::nullopt;

    const Exiv2::Value* latitude = find_tag(*exif, "Exif.GPSInfo.GPSLatitude");
    const Exiv2::Value* latitude_ref = find_tag(*exif, "Exif.GPSInfo.GPSLatitudeRef");
    const Exiv2::Value* longitude = find_tag(*exif, "Exif.GPSInfo.GPSLongitude");
    const Exiv2::Value* longitude_ref = find_tag(*exif, "Exif.GPSInfo.GPSLongitudeRef");
    if (!latitude || !latitude_ref || !longitude || !longitude_ref) return std::nullopt;
    const std::string lat_ref = latitude_ref->toString();
    const std::string lon_ref = longitude_ref->toString();
    if (lat_ref.empty() || lon_ref.empty()) return std::nullopt;

    const auto lat = get_decimal_from_dms(parts_of(*latitude), lat_ref);
    const auto lon = get_decimal_from_dms(parts_of(*longitude), lon_ref);
    if (!lat || !lon) return std::nullopt;
    // A place off the globe is a broken tag, and the map cannot show it.
    if (!on_globe(*lat, *lon)) return std::nullopt;
    return Coordinates{*lat, *lon};
  } catch (...) {
    // Exiv2 reports unreadable and malformed files by exception; all of them
    // simply mean no coordinates.
    *failed = true;
    return std::nullopt;
  }
}

struct FileState {
  std::uintmax_t size = 0;
  std::filesystem::file_time_type mtime;
  bool operator==(const FileState&) const = default;
};

std::optional<FileState> state_of(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return std::nullopt;
  FileState state;
  state.size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  state.mtime = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return state;
}

// Whether every byte of the file can be read: what a failed metadata read
// leaves open is whether the file is damaged for good or the device failed.
bool reads_through(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<char> buffer(1 << 16);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
  }
  return in.eof() && !in.bad();
}

}  // namespace

std::optional<Coordinates> extract_gps_coordinates(const std::filesystem::path& image_path) {
  bool failed = false;
  return read_position(image_path, &failed);
}

GpsRead read_gps_coordinates(const std::filesystem::path& image_path) {
  const std::optional<FileState> before = state_of(image_path);
  if (!before) return {};
  bool failed = false;
  GpsRead read{.position = read_position(image_path, &failed), .complete = true};
  if (read.position) return read;
  // Without a position: sure only when the file stood still while it was
  // read (it is not being written) and, where the reader gave up, every
  // byte of it can be read (a damaged file for good, not a failing device).
  const std::optional<FileState> after = state_of(image_path);
  read.complete = after && *after == *before && (!failed || reads_through(image_path));
  return read;
}

}  // namespace tarnlow::engine
