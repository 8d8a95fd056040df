/*
 * Checks how degrees, minutes and seconds become signed decimal degrees, and how a position is
 * read from a photo. The photos come from three places: a shared set of camera files with a
 * ground-truth table, a tiny JPEG tagged by exiftool, and JPEGs put together byte by byte here for
 * values that need exact control. Further tests cover names beyond ASCII, a pipe in place of a
 * file, and reading from two threads.
 */
#include "engine/gps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <map>
#include <thread>

#include "base/file_io.h"
#include "support/fixtures.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace tarnlow::engine {
namespace {

using tarnlow::testing::LogCapture;
using tarnlow::testing::run_program;
using tarnlow::testing::TempDir;
using tarnlow::testing::write_file;

TEST(DecimalFromDms, ConvertsSignsAndRejects) {
  struct Case {
    std::vector<DmsPart> dms;
    const char* ref;
    std::optional<double> expected;
  };
  const double nan = std::nan("");
  // 12 degrees, 30 minutes and 36 seconds are 12 + 30/60 + 36/3600 = 12.51, negative for S and W.
  // Three finite parts are needed: a fourth is ignored, while a missing, empty, NaN or infinite
  // one gives no value.
  const Case cases[] = {
      {{12, 30, 36}, "N", 12.51},
      {{12, 30, 36}, "S", -12.51},
      {{12, 30, 36}, "W", -12.51},
      {{12, 30, 36}, "E", 12.51},
      {{12, 30, 36}, "s", 12.51},  // case-sensitive: lower case stays positive
      {{10, 90, 0}, "N", 11.5},    // minutes above 59 accepted
      {{1, 2, 3, 99}, "N", 1 + 2 / 60.0 + 3 / 3600.0},
      {{0, 0, 0}, "N", 0.0},
      {{12, 30}, "N", std::nullopt},
      {{12, std::nullopt, 0}, "N", std::nullopt},
      {{nan, 0, 0}, "N", std::nullopt},
      {{1.0 / 0.0, 0, 0}, "N", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = get_decimal_from_dms(c.dms, c.ref);
    // Stops unless both sides agree on having a value, so that neither optional is dereferenced
    // empty below.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.ref;
    if (got) {
      EXPECT_NEAR(*got, *c.expected, 1e-12);
    }
  }
}

// Every file of the shared corpus gives what Exiv2's own tool reads from its
// EXIF GPS tags (ground truth beside the files), and nothing is logged.
TEST(ExtractGpsCoordinates, MatchesTheGroundTruthOfTheCameraFiles) {
  TARNLOW_REQUIRE_MEDIA(media);
  const auto rows = tarnlow::testing::read_tsv(media / "GROUND_TRUTH.tsv");
  ASSERT_GT(rows.size(), 30u);
  std::map<std::string, std::size_t> column;
  // Columns are found by the headings in row 0, so their order in the table does not matter.
  for (std::size_t i = 0; i < rows[0].size(); ++i) column[rows[0][i]] = i;
  LogCapture log;
  int with_coordinates = 0;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    // A row may be shorter than the heading row, and a cell beyond its end reads as empty text. A
    // heading that the table lacks makes at() throw.
    auto cell = [&](const char* name) {
      const std::size_t i = column.at(name);
      return i < rows[r].size() ? rows[r][i] : std::string();
    };
    const std::string file = cell("path");
    const std::string lat = cell("exiv2_gps_lat_signed");
    const std::string lon = cell("exiv2_gps_lon_signed");
    // A position is expected only where the tool took it from the EXIF GPS tags and gave both
    // halves; for any other row the reader must return nothing.
    const bool expected =
        cell("exiv2_gps_source") == "Exif.GPSInfo" && !lat.empty() && !lon.empty();
    const auto got = extract_gps_coordinates(media / file);
    ASSERT_EQ(got.has_value(), expected) << file;
    if (got) {
      ++with_coordinates;
      // 5e-8 degrees is about half a centimetre of latitude.
      EXPECT_NEAR(got->latitude, std::stod(lat), 5e-8) << file;
      EXPECT_NEAR(got->longitude, std::stod(lon), 5e-8) << file;
    }
  }
  // Without a lower bound the loop would also pass on a table in which no row expects a position.
  EXPECT_GE(with_coordinates, 20);  // HEIC among them: BMFF support is on
  EXPECT_THAT(log.lines(), ::testing::IsEmpty());
}

TEST(ExtractGpsCoordinates, IncompleteTagsMissingAndNonImageFilesGiveNone) {
  TempDir dir;
  if (run_program({"exiftool", "-ver"}).empty()) GTEST_SKIP() << "exiftool is not installed";
  const auto base = dir / "base.jpg";
  write_file(base, tarnlow::testing::tiny_jpeg());
  struct Case {
    const char* name;
    std::vector<std::string> tags;
    bool has_coordinates;
  };
  const Case cases[] = {
      {"complete",
       {"-GPSLatitude=12.51", "-GPSLatitudeRef=S", "-GPSLongitude=3.25", "-GPSLongitudeRef=W"},
       true},
      {"no longitude", {"-GPSLatitude=12.51", "-GPSLatitudeRef=N", "-GPSLongitudeRef=E"}, false},
      {"no reference", {"-GPSLatitude=12.51", "-GPSLongitude=3.25", "-GPSLongitudeRef=E"}, false},
      {"no exif", {}, false},
  };
  for (const auto& c : cases) {
    const auto path = dir / (std::string(c.name) + ".jpg");
    // Each case tags its own copy, so the tags of one case cannot complete those of the next.
    std::filesystem::copy_file(base, path);
    if (!c.tags.empty()) {
      std::vector<std::string> argv{"exiftool", "-q", "-overwrite_original"};
      argv.insert(argv.end(), c.tags.begin(), c.tags.end());
      argv.push_back(path.string());
      int status = -1;
      run_program(argv, &status);
      ASSERT_EQ(status, 0) << c.name;
    }
    const auto got = extract_gps_coordinates(path);
    ASSERT_EQ(got.has_value(), c.has_coordinates) << c.name;
    if (got) {
      // Only the "complete" case gets here, and its S and W references make both values negative.
      EXPECT_NEAR(got->latitude, -12.51, 1e-9);
      EXPECT_NEAR(got->longitude, -3.25, 1e-9);
    }
  }
  write_file(dir / "notes.txt", "not an image");
  EXPECT_FALSE(extract_gps_coordinates(dir / "notes.txt"));
  EXPECT_FALSE(extract_gps_coordinates(dir / "missing.jpg"));
}

// A JPEG holding nothing but an EXIF block whose GPS seconds are rationals
// with numerators above 2^31, as an iPhone writes them (n/100000000); the
// whole degrees as given.
std::string jpeg_with_large_rationals(std::uint32_t lat_degrees = 48,
                                      std::uint32_t lon_degrees = 2) {
  std::string tiff;
  auto u16 = [&tiff](unsigned v) {
    tiff += static_cast<char>(v & 0xff);
    tiff += static_cast<char>(v >> 8);
  };
  // Low half first, as u16 writes the low byte first: the "II" at the start of the block promises
  // little-endian numbers.
  auto u32 = [&](std::uint32_t v) {
    u16(v & 0xffff);
    u16(v >> 16);
  };
  // An entry takes 12 bytes: tag, type, count, then the value itself if it fits in four bytes, or
  // else the offset where it lies.
  auto entry = [&](unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value) {
    u16(tag);
    u16(type);
    u32(count);
    u32(value);
  };
  // Offsets inside the block count from this point and not from the start of the JPEG.
  tiff += "II";
  u16(42);
  u32(8);
  u16(1);  // IFD0: the GPS directory's place
  // 26 is where the GPS directory starts: 8 bytes of header, 2 for the entry count, 12 for this
  // entry and 4 for the link to a next directory.
  entry(0x8825, 4, 1, 26);
  u32(0);
  u16(4);               // the GPS directory, at 26
  entry(1, 2, 2, 'N');  // "N\0" in place
  // The GPS directory ends at 26 + 2 + 4 * 12 + 4 = 80, where the latitude begins. Its three
  // rationals of 8 bytes each put the longitude at 104, so adding an entry moves both offsets.
  entry(2, 5, 3, 80);   // latitude
  entry(3, 2, 2, 'E');  // "E\0" in place
  entry(4, 5, 3, 104);  // longitude
  u32(0);
  for (const std::uint32_t v :
       {lat_degrees, 1u, 51u, 1u, 3'000'000'000u, 100'000'000u,     // at 80
        lon_degrees, 1u, 17u, 1u, 4'000'000'000u, 100'000'000u}) {  // at 104
    u32(v);
  }
  // The explicit length of 6 keeps the two zero bytes; without it the string would end after
  // "Exif".
  const std::string app1 = std::string("Exif\0\0", 6) + tiff;
  // The length counts its own two bytes but not the marker: 6 + 128 + 2 = 136 here. It is written
  // high byte first, unlike the numbers in the block.
  const std::size_t length = app1.size() + 2;
  return std::string("\xff\xd8\xff\xe1") + static_cast<char>(length >> 8) +
         static_cast<char>(length & 0xff) + app1 + "\xff\xd9";
}

TEST(ExtractGpsCoordinates, UnsignedRationalsAboveTwoToThe31AreReadAsUnsigned) {
  TempDir dir;
  write_file(dir / "iphone.jpg", jpeg_with_large_rationals());
  const auto got = extract_gps_coordinates(dir / "iphone.jpg");
  ASSERT_TRUE(got.has_value());
  // 3,000,000,000 / 100,000,000 gives 30 seconds, and the longitude's 4,000,000,000 gives 40. Read
  // as signed, the first would be -1,294,967,296 and the seconds about -12.9.
  EXPECT_NEAR(got->latitude, 48.0 + 51.0 / 60 + 30.0 / 3600, 1e-9);
  EXPECT_NEAR(got->longitude, 2.0 + 17.0 / 60 + 40.0 / 3600, 1e-9);
}

TEST(ExtractGpsCoordinates, APlaceOffTheGlobeIsNoPlace) {
  TempDir dir;
  struct Case {
    std::uint32_t lat, lon;
    bool has_coordinates;
  };
  // The minutes and seconds are added to these whole degrees, so 89 means about 89.86 and 179
  // about 179.29, both on the globe, while 90 and 180 already lie beyond its limits.
  const Case cases[] = {{48, 2, true},
                        {89, 179, true},
                        {90, 2, false},
                        {48, 180, false},
                        {91, 2, false},
                        {48, 23592779, false},
                        {4'000'000'000u, 2, false}};
  for (const auto& c : cases) {
    const auto path = dir / ("gps-" + std::to_string(c.lat) + "-" + std::to_string(c.lon) + ".jpg");
    write_file(path, jpeg_with_large_rationals(c.lat, c.lon));
    EXPECT_EQ(extract_gps_coordinates(path).has_value(), c.has_coordinates)
        << c.lat << " " << c.lon;
    const GpsRead read = read_gps_coordinates(path);
    EXPECT_EQ(read.position.has_value(), c.has_coordinates);
    EXPECT_TRUE(read.complete) << "a broken tag is known, not to be read again";
  }
}

TEST(ExtractGpsCoordinates, APipeUnderAPhotosNameIsNoPhotoAndDoesNotBlock) {
#ifdef _WIN32
  GTEST_SKIP() << "skipped on Windows: no FIFOs";
#else
  TempDir dir;
  // Opening a pipe for reading normally waits for a writer, and none ever comes here, so a reader
  // that simply opened the path would hang the test.
  ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0644), 0);
  EXPECT_FALSE(extract_gps_coordinates(dir / "pipe.jpg"));
#endif
}

// A photo's name outside ASCII, as a card gives it (UTF-8): read by our own
// JPEG reader and by the library alike.
TEST(ExtractGpsCoordinates, ANameOutsideAsciiIsRead) {
  TARNLOW_REQUIRE_MEDIA(media);
  TempDir dir;
  const std::pair<const char*, const char*> cases[] = {
      {"heic/ianare__IMG_5195.HEIC", "Zo\xc3\xab.HEIC"},
      {"heic/ianare__IMG_5195.HEIC", "\xe5\x86\x99\xe7\x9c\x9f.HEIC"},
      {"jpeg/gps/ianare__DSCN0010.jpg", "Jos\xc3\xa9.jpg"},
  };
  for (const auto& [fixture, name] : cases) {
    // Windows takes a narrow string given to a path in the system's code page, so the UTF-8 bytes
    // go through utf8_path first.
    const auto copy = dir.path() / tarnlow::utf8_path(name);
    std::filesystem::copy_file(media / fixture, copy);
    EXPECT_TRUE(extract_gps_coordinates(copy).has_value()) << name;
  }
}

TEST(ExtractGpsCoordinates, TwoThreadsReadAtOnce) {
  TARNLOW_REQUIRE_MEDIA(media);
  // Called before the second thread starts, so that neither loop runs ahead of the setup.
  init_metadata_reader();
  const auto a = media / "jpeg" / "gps" / "ianare__DSCN0010.jpg";
  const auto b = media / "heic" / "ianare__IMG_5195.HEIC";
  // Written by the other thread alone and read here only after join(), so it needs no lock; this
  // thread counts in its own variable, mine.
  int failures = 0;
  std::thread other([&] {
    for (int i = 0; i < 50; ++i) {
      if (!extract_gps_coordinates(b)) ++failures;
    }
  });
  int mine = 0;
  for (int i = 0; i < 50; ++i) {
    if (!extract_gps_coordinates(a)) ++mine;
  }
  other.join();
  EXPECT_EQ(failures + mine, 0);
}

}  // namespace
}  // namespace tarnlow::engine
