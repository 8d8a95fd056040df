// The Atlas's photo scan, its coordinates cache file and its markers,
// without a window: the cache's exact one-line format, what a scan walks
// and reads (and what a second scan leaves alone), its progress and its
// failures, and how photos gather into markers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <source_location>
#include <stop_token>
#include <string>
#include <vector>

#include "atlas/atlas_scan.h"
#include "atlas/coordinates_cache.h"
#include "atlas/marker_clusters.h"
#include "base/file_io.h"
#include "engine/copy_job.h"
#include "settings/settings_manager.h"
#include "support/expect_ok.h"
#include "support/faulty_mount.h"
#include "support/fixtures.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using tarnlow::atlas::CoordinatesCache;
using tarnlow::atlas::LatLon;
using tarnlow::atlas::MarkerPlot;
using tarnlow::settings::Json;
using tarnlow::testing::kMakesLinks;
using tarnlow::testing::LogCapture;
using tarnlow::testing::mtime_ns_of;
using tarnlow::testing::read_file;
using tarnlow::testing::run_program;
using tarnlow::testing::TempDir;
using tarnlow::testing::tiny_jpeg;
using tarnlow::testing::write_file;
using ::testing::ElementsAre;

namespace {

// The scan, which the test expects to succeed.
CoordinatesCache scanned(const tarnlow::settings::SettingsManager& settings,
                         const std::function<void(std::int64_t)>& progress,
                         std::stop_token stop = {}, std::vector<bool>* found = nullptr,
                         std::source_location where = std::source_location::current()) {
  CoordinatesCache cache;
  tarnlow::testing::expect_ok(
      tarnlow::atlas::scan_atlas_photos(settings, progress, &cache, std::move(stop), found), where);
  return cache;
}

// A JPEG whose EXIF holds the position (whole degrees and minutes, north
// and east), written here byte by byte: hundreds of photos, each in its own
// place, without running exiftool hundreds of times.
std::string jpeg_at(int lat_degrees, int lat_minutes, int lon_degrees, int lon_minutes) {
  std::string tiff;
  auto u16 = [&](unsigned v) { tiff += {char(v & 0xff), char(v >> 8 & 0xff)}; };
  auto u32 = [&](unsigned v) { u16(v & 0xffff), u16(v >> 16); };
  auto entry = [&](unsigned tag, unsigned type, unsigned count, unsigned value) {
    u16(tag), u16(type), u32(count), u32(value);
  };
  tiff += "II*";
  tiff += '\0';
  u32(8);
  u16(1), entry(0x8825, 4, 1, 26), u32(0);  // IFD0: where the GPS directory is
  u16(4);                                   // the GPS directory, its values at 80
  entry(0x0001, 2, 2, 'N'), entry(0x0002, 5, 3, 80);
  entry(0x0003, 2, 2, 'E'), entry(0x0004, 5, 3, 104);
  u32(0);
  for (int part : {lat_degrees, lat_minutes, 0, lon_degrees, lon_minutes, 0}) {
    u32(static_cast<unsigned>(part)), u32(1);
  }
  const std::string plain = tiny_jpeg();
  const std::size_t length = 2 + 6 + tiff.size();
  std::string app1 = {char(0xff), char(0xe1), char(length >> 8), char(length & 0xff)};
  app1 += std::string("Exif\0\0", 6) + tiff;
  return plain.substr(0, 2) + app1 + plain.substr(2);
}

std::string exiftool_missing() {
  return run_program({"exiftool", "-ver"}).empty() ? "exiftool is not installed" : "";
}

// Writes JPEGs: each name with its position, or none (nullopt); positions
// are written by one exiftool run from a CSV file.
void write_photos(const fs::path& folder,
                  const std::vector<std::pair<std::string, std::optional<LatLon>>>& photos) {
  fs::create_directories(folder);
  std::string csv = "SourceFile,GPSLatitude,GPSLatitudeRef,GPSLongitude,GPSLongitudeRef\n";
  bool any = false;
  for (const auto& [name, position] : photos) {
    const fs::path path = folder / tarnlow::utf8_path(name);
    fs::create_directories(path.parent_path());
    write_file(path, tiny_jpeg());
    if (!position) continue;
    any = true;
    csv += tarnlow::testing::host_path(path) + "," + std::to_string(std::abs(position->lat)) + "," +
           (position->lat < 0 ? "S" : "N") + "," + std::to_string(std::abs(position->lon)) + "," +
           (position->lon < 0 ? "W" : "E") + "\n";
  }
  if (!any) return;
  const fs::path csv_file = folder / "positions.csv.txt";
  write_file(csv_file, csv);
  int status = -1;
  run_program({"exiftool", "-q", "-overwrite_original", "-charset", "filename=utf8",
               "-csv=" + csv_file.string(), folder.string(), "-r", "-ext", "jpg", "-ext", "jpeg"},
              &status);
  ASSERT_EQ(status, 0);
  fs::remove(csv_file);
}

struct Store {
  explicit Store(const TempDir& dir)
      : settings(dir / "settings.json",
                 tarnlow::settings::default_settings(
                     {.macos = false, .home = dir.path(), .base_dir = dir.path()})) {
    tarnlow::testing::expect_ok(settings.set("report_directory", (dir / "reports").string()));
  }
  tarnlow::settings::SettingsManager settings;
};

// The path as a JSON string, as the cache file holds it.
std::string json_text(const fs::path& path) {
  return Json(tarnlow::utf8_text(path)).dump(-1, ' ', true);
}

std::vector<std::string> names_of(const CoordinatesCache& cache) {
  std::vector<std::string> names;
  for (const auto& entry : cache.entries())
    names.push_back(tarnlow::utf8_text(tarnlow::utf8_path(entry.path).filename()));
  return names;
}

}  // namespace

// The file is one line with ", " and ": ", non-ASCII as \u escapes (a pair
// of them beyond the first plane), null entries, shortest numbers; it reads
// back to the same entries in the same order.
TEST(CoordinatesCacheFile, OneLineInTheExactFormatAndBackInOrder) {
  CoordinatesCache cache;
  cache.add("/photos/b.jpg", LatLon{51.5, -0.1278});
  cache.add("/photos/Zoë/日本 \"1\".jpg", std::nullopt);
  cache.add("/photos/😀\\a.heic", LatLon{10.0, 1e-05});
  cache.add("/photos/a.jpg", LatLon{-33.868820000000001, 151.20929});
  const std::string expected =
      "{\"/photos/b.jpg\": {\"lat\": 51.5, \"lon\": -0.1278}, "
      "\"/photos/Zo\\u00eb/\\u65e5\\u672c \\\"1\\\".jpg\": null, "
      "\"/photos/\\ud83d\\ude00\\\\a.heic\": {\"lat\": 10.0, \"lon\": 1e-05}, "
      "\"/photos/a.jpg\": {\"lat\": -33.86882, \"lon\": 151.20929}}";
  EXPECT_EQ(cache.serialize(), expected);

  const CoordinatesCache back = CoordinatesCache::parse(expected);
  ASSERT_EQ(back.size(), 4u);
  EXPECT_EQ(back.entries()[1].path, "/photos/Zoë/日本 \"1\".jpg");
  EXPECT_FALSE(back.entries()[1].position);
  EXPECT_EQ(back.entries()[2].path, "/photos/😀\\a.heic");
  EXPECT_EQ(back.serialize(), expected);
  EXPECT_EQ(CoordinatesCache().serialize(), "{}");
}

// Our own files are read by a quick reader of exactly our form, anything
// else by a full JSON reader; the two must agree with what JSON says the
// text holds, whichever of them a text lands in.
TEST(CoordinatesCacheFile, EveryFormOfTheTextReadsAsJsonSays) {
  const std::vector<std::string> texts = {
      R"({"/a.jpg": {"lat": 1.5, "lon": -2}, "/b.jpg": null})",
      R"({"/a.jpg":{"lat":1.5,"lon":-2},"/b.jpg":null})",
      "{\"/a.jpg\": {\"lat\": 1.5, \"lon\": -2}}\n",
      R"( {"/a.jpg": {"lon": -2, "lat": 1.5}} )",
      R"({"/a.jpg": {"lat": -0, "lon": 1E5}, "/b.jpg": {"lat": 2.5e-3, "lon": 0.1}})",
      R"({"/a.jpg": {"lat": 12.345678901234567, "lon": -123.45678901234567}})",
      R"({"/Zo\u00eb\/\"x\"\\y.jpg": null, "/\ud83d\ude00.jpg": {"lat": 1, "lon": 2}})",
      "{\"/Zo\xc3\xab.jpg\": null}",
      R"({"/a.jpg": {"lat": 1, "lon": 2, "alt": 3}})",
      R"({"/a.jpg": {"lat": 01, "lon": 2}})",
      R"({"/a.jpg": {"lat": 1., "lon": 2}})",
      R"({"/a.jpg": {"lat": 1, "lon": 2},})",
      R"({"/a.jpg": {"lat": 1, "lon": 2}} x)",
      "{\"/a\x01.jpg\": null}",
      R"({"/a.jpg": nul})",
      R"({"\ud800.jpg": null})",
      R"({})",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const CoordinatesCache read = CoordinatesCache::parse(text);
    Json json;
    try {
      json = Json::parse(text);
    } catch (const Json::exception&) {
      EXPECT_EQ(read.size(), 0u) << "not JSON: read as empty";
      continue;
    }
    ASSERT_EQ(read.size(), json.size());
    std::size_t i = 0;
    for (const auto& [name, value] : json.items()) {
      const auto& entry = read.entries()[i++];
      EXPECT_EQ(entry.path, name);
      const bool placed = value.is_object() && value.contains("lat") && value.contains("lon") &&
                          std::abs(value["lat"].get<double>()) <= 90 &&
                          std::abs(value["lon"].get<double>()) <= 180;
      ASSERT_EQ(entry.position.has_value(), placed);
      if (placed) {
        EXPECT_EQ(entry.position->lat, value["lat"].get<double>());
        EXPECT_EQ(entry.position->lon, value["lon"].get<double>());
      }
    }
  }
}

// A place off the globe (an older version cached whatever a broken tag
// said) is no place, in the cache's own form, in any other JSON and when
// added: the map has nowhere to draw it.
TEST(CoordinatesCacheFile, APlaceOffTheGlobeIsReadAsNoCoordinates) {
  for (const char* text :
       {R"({"/a.jpg": {"lat": 46.5, "lon": 23592779.0}, "/b.jpg": {"lat": 1.0, "lon": 2.0}})",
        R"({"/a.jpg": {"lon": 23592779, "lat": 46.5}, "/b.jpg": {"lat": 1, "lon": 2}})",
        R"({"/a.jpg": {"lat": 90.5, "lon": 2.0}, "/b.jpg": {"lat": -90.0, "lon": -180.0}})",
        R"({"/a.jpg": {"lat": 1e308, "lon": -1e308}, "/b.jpg": {"lat": 0, "lon": 180}})"}) {
    SCOPED_TRACE(text);
    const CoordinatesCache read = CoordinatesCache::parse(text);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_FALSE(read.entries()[0].position);
    EXPECT_TRUE(read.entries()[1].position);
  }
  CoordinatesCache added;
  added.add("/x.jpg", LatLon{46.5, -181});
  added.add("/y.jpg", LatLon{std::nan(""), 2});
  added.add("/z.jpg", LatLon{-45, 179.5});
  EXPECT_EQ(added.serialize(),
            R"({"/x.jpg": null, "/y.jpg": null, "/z.jpg": {"lat": -45.0, "lon": 179.5}})");
}

// Names point into the cache's own storage, which must survive moves of a
// small cache as well as a large one, and additions after the reading.
TEST(CoordinatesCacheFile, NamesStayValidWhenTheCacheMovesAndGrows) {
  CoordinatesCache small = CoordinatesCache::parse(R"({"/a": null})");
  CoordinatesCache moved = std::move(small);
  for (int i = 0; i < 1000; ++i) moved.add("/p" + std::to_string(i), LatLon{1, 2});
  CoordinatesCache again;
  again = std::move(moved);
  ASSERT_EQ(again.size(), 1001u);
  EXPECT_EQ(again.entries()[0].path, "/a");
  EXPECT_EQ(again.entries()[1000].path, "/p999");
  EXPECT_TRUE(again.contains("/a"));
  EXPECT_TRUE(again.contains("/p500"));
  EXPECT_FALSE(again.contains("/p1000"));
}

TEST(CoordinatesCacheFile, WhatIsNotACacheReadsAsEmptyAndOddEntriesAsNoCoordinates) {
  for (const char* text : {"", "[1, 2]", "42", "\"text\"", "null", "{\"a\": ", "{\"a\": 1,}"}) {
    EXPECT_EQ(CoordinatesCache::parse(text).size(), 0u) << text;
  }
  const CoordinatesCache odd = CoordinatesCache::parse(
      R"({"/a.jpg": "x", "/b.jpg": [1, {"lat": 2}], "/c.jpg": {"lat": 1}, "/d.jpg": {"lat": 3, "lon": 4, "alt": {"x": 1}}, "/e.jpg": {"lat": 5, "lon": 6}, "/a.jpg": {"lat": 7, "lon": 8}})");
  ASSERT_EQ(odd.size(), 5u);
  // A name twice: its first place, the later value.
  EXPECT_EQ(odd.entries()[0].path, "/a.jpg");
  ASSERT_TRUE(odd.entries()[0].position);
  EXPECT_EQ(odd.entries()[0].position->lat, 7);
  EXPECT_FALSE(odd.entries()[1].position);
  EXPECT_FALSE(odd.entries()[2].position);
  ASSERT_TRUE(odd.entries()[3].position);
  EXPECT_EQ(odd.entries()[3].position->lon, 4);
  EXPECT_EQ(
      odd.serialize(),
      R"({"/a.jpg": {"lat": 7.0, "lon": 8.0}, "/b.jpg": null, "/c.jpg": null, "/d.jpg": {"lat": 3.0, "lon": 4.0}, "/e.jpg": {"lat": 5.0, "lon": 6.0}})");
}

// Destinations of every drive, each folder once; relative ones under
// destination_root; those switched off by their text or their joined path
// left out.
TEST(AtlasScanFolders, EveryDestinationOnceMinusTheDisabled) {
  TempDir dir;
  Store store(dir);
  tarnlow::testing::expect_ok(store.settings.set("destination_root", "/srv/photos"));
  tarnlow::testing::expect_ok(store.settings.set(
      "target_drives", Json{{"A", Json::array({"/abs/one", "rel/two", "/abs/off"})},
                            {"B", "/abs/one"},
                            {"C", Json::array({"rel/three", "rel/four", "rel/Zoë", "rel/日本"})}}));
  tarnlow::testing::expect_ok(store.settings.set(
      "atlas_disabled_dests",
      Json::array({"/abs/off", "/srv/photos/rel/three", "/srv/photos/rel/日本"})));
  // In '/' whatever the system joined them with; the names in UTF-8.
  const auto scanned = [&] {
    std::vector<std::string> folders;
    for (const auto& folder : tarnlow::atlas::atlas_scan_folders(store.settings)) {
      const std::u8string text = folder.generic_u8string();
      folders.emplace_back(text.begin(), text.end());
    }
    return folders;
  };
  EXPECT_THAT(scanned(), ElementsAre("/abs/one", "/srv/photos/rel/two", "/srv/photos/rel/four",
                                     "/srv/photos/rel/Zoë"));

  tarnlow::testing::expect_ok(store.settings.set("destination_root", ""));
  EXPECT_THAT(scanned(),
              ElementsAre("/abs/one", "rel/two", "rel/three", "rel/four", "rel/Zoë", "rel/日本"));
}

// A scan reads every photo below the destinations (not other files, not
// through links to folders, not disabled folders), caches what it found,
// and reports every 100 photos. A second scan opens no photo and leaves
// the cache file as it was.
TEST(AtlasScan, ReadsEachPhotoOnceAndCachesIt) {
  TARNLOW_REQUIRE_AVAILABLE(exiftool_missing());
  TempDir dir;
  Store store(dir);
  const fs::path a = dir / "backup A";
  const fs::path off = dir / "off";
  write_photos(a, {{"2024-05-01/paris.jpg", LatLon{48.8566, 2.3522}},
                   {"2024-05-01/none.JPG", std::nullopt},
                   {"2024-05-02/deep/Zoë.jpeg", LatLon{-33.8688, 151.2093}}});
  write_file(a / "2024-05-01" / "clip.mp4", "not a photo");
  write_file(a / "notes.txt", "x");
  write_photos(off, {{"hidden.jpg", LatLon{1, 1}}});
  if (kMakesLinks) fs::create_directory_symlink(off, a / "link to off");
  tarnlow::testing::expect_ok(
      store.settings.set("target_drives", Json{{"CARD", Json::array({a.string(), off.string()})}}));
  tarnlow::testing::expect_ok(
      store.settings.set("atlas_disabled_dests", Json::array({off.string()})));

  std::vector<std::int64_t> progress;
  const CoordinatesCache cache =
      scanned(store.settings, [&](std::int64_t n) { progress.push_back(n); });
  EXPECT_THAT(names_of(cache),
              ::testing::UnorderedElementsAre("paris.jpg", "none.JPG", "Zoë.jpeg"));
  EXPECT_TRUE(progress.empty());
  const fs::path cache_file = dir / "reports" / "coordinates_cache.json";
  const std::string written = read_file(cache_file);
  EXPECT_EQ(written, cache.serialize());
  EXPECT_NE(written.find(json_text(a / "2024-05-01" / "none.JPG") + ": null"), std::string::npos)
      << written;
  EXPECT_NE(written.find("Zo\\u00eb.jpeg\": {\"lat\": -33.868"), std::string::npos) << written;

  // The photo changes place: a second scan does not read it again, and
  // writes nothing.
  write_photos(a, {{"2024-05-01/paris.jpg", LatLon{40, 40}}});
  const auto mtime = mtime_ns_of(cache_file);
  const CoordinatesCache again = scanned(store.settings, [](std::int64_t) {});
  EXPECT_EQ(again.serialize(), written);
  EXPECT_EQ(read_file(cache_file), written);
  EXPECT_EQ(mtime_ns_of(cache_file), mtime);
}

// 250 photos, each in its own place: read in batches on several threads,
// yet each entry holds its own photo's position, in the order of the walk,
// and progress comes at 100 and 200, for cached photos too.
TEST(AtlasScan, ManyPhotosKeepTheirOwnPositionsInWalkOrderWithProgress) {
  TempDir dir;
  Store store(dir);
  const fs::path folder = dir / "photos";
  fs::create_directories(folder);
  for (int i = 0; i < 250; ++i) {
    write_file(folder / ("p" + std::to_string(i) + ".jpg"),
               jpeg_at(i % 80, i / 80, 100 + i % 7, i % 60));
  }
  tarnlow::testing::expect_ok(store.settings.set("target_drives", Json{{"CARD", folder.string()}}));
  std::vector<std::int64_t> progress;
  const CoordinatesCache cache =
      scanned(store.settings, [&](std::int64_t n) { progress.push_back(n); });
  EXPECT_THAT(progress, ElementsAre(100, 200));
  ASSERT_EQ(cache.size(), 250u);
  std::vector<std::string> listing_order;
  for (const auto& item : fs::directory_iterator(folder))
    listing_order.push_back(item.path().string());
  for (std::size_t k = 0; k < cache.size(); ++k) {
    const auto& entry = cache.entries()[k];
    EXPECT_EQ(entry.path, listing_order[k]);
    const int i = std::stoi(fs::path(entry.path).stem().string().substr(1));
    ASSERT_TRUE(entry.position) << entry.path;
    EXPECT_DOUBLE_EQ(entry.position->lat, i % 80 + (i / 80) / 60.0) << entry.path;
    EXPECT_DOUBLE_EQ(entry.position->lon, 100 + i % 7 + (i % 60) / 60.0) << entry.path;
  }
  progress.clear();
  scanned(store.settings, [&](std::int64_t n) { progress.push_back(n); });
  EXPECT_THAT(progress, ElementsAre(100, 200));
}

// One photo without coordinates in folder, the store's only destination;
// the report folder made. The cache file's path.
fs::path one_photo_library(Store& store, const fs::path& folder) {
  fs::create_directories(folder);
  write_file(folder / "a.jpg", tiny_jpeg());
  tarnlow::testing::expect_ok(store.settings.set("target_drives", Json{{"CARD", folder.string()}}));
  const fs::path reports = folder.parent_path() / "reports";
  fs::create_directories(reports);
  return reports / "coordinates_cache.json";
}

// A cache that does not parse is kept aside (it holds the positions of
// photos on drives that are offline now) and a fresh one written; a cache
// that cannot be written is logged and the scan still returns what it
// read; a report folder that cannot be made ends the scan with an error.
TEST(AtlasScan, CacheAndFolderFailures) {
  TempDir dir;
  Store store(dir);
  const fs::path folder = dir / "photos";
  const fs::path cache_file = one_photo_library(store, folder);
  write_file(cache_file, "{not json");
  {
    LogCapture log;
    EXPECT_EQ(scanned(store.settings, [](std::int64_t) {}).size(), 1u);
    EXPECT_EQ(read_file(cache_file), "{" + json_text(folder / "a.jpg") + ": null}");
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(dir / "reports")) {
      if (entry.path().filename().string().starts_with("coordinates_cache.json.bad-")) {
        kept.push_back(entry.path());
      }
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept[0]), "{not json");
    ASSERT_EQ(log.messages("ERROR").size(), 1u);
    EXPECT_EQ(log.messages("ERROR")[0], "The GPS cache " + cache_file.string() +
                                            " does not parse; it was kept as " + kept[0].string());
  }

  fs::remove(cache_file);
  fs::create_directory(cache_file);  // a folder where the file goes
  {
    LogCapture log;
    EXPECT_EQ(scanned(store.settings, [](std::int64_t) {}).size(), 1u);
    EXPECT_EQ(log.messages("ERROR").size(), 1u);
    EXPECT_THAT(log.messages("ERROR").at(0), ::testing::StartsWith("Failed to save GPS cache: "));
  }

  write_file(dir / "blocked", "a file");
  tarnlow::testing::expect_ok(
      store.settings.set("report_directory", (dir / "blocked" / "reports").string()));
  CoordinatesCache none;
  EXPECT_FALSE(tarnlow::atlas::scan_atlas_photos(
                   store.settings, [](std::int64_t) {}, &none)
                   .is_ok());
}

// The cache file is Tarnlow's to replace, never to write through: a link
// in its place is replaced, and what it pointed to stays as it was. A cache
// the user made read-only is used as it is, with one warning.
TEST(AtlasScan, ALinkedCacheIsReplacedAndAReadOnlyOneIsOnlyRead) {
  TempDir dir;
  Store store(dir);
  const fs::path folder = dir / "photos";
  const fs::path cache_file = one_photo_library(store, folder);
  if (kMakesLinks) {
    write_file(dir / "notes.txt", "my notes");
    fs::create_symlink(dir / "notes.txt", cache_file);
  }
  scanned(store.settings, [](std::int64_t) {});
  if (kMakesLinks) {
    EXPECT_EQ(read_file(dir / "notes.txt"), "my notes");
    EXPECT_FALSE(fs::is_symlink(cache_file));
  }
  EXPECT_EQ(read_file(cache_file), "{" + json_text(folder / "a.jpg") + ": null}");

  const std::string kept = "{\"/offline/drive/x.jpg\": {\"lat\": 1.5, \"lon\": 2.5}}";
  write_file(cache_file, kept);
  fs::permissions(cache_file, fs::perms::owner_read | fs::perms::group_read);
  LogCapture log;
  const CoordinatesCache cache = scanned(store.settings, [](std::int64_t) {});
  EXPECT_EQ(cache.size(), 2u);  // used, and what this scan read is shown
  EXPECT_EQ(read_file(cache_file), kept);
  EXPECT_THAT(log.messages("WARNING"), ElementsAre("The GPS cache " + cache_file.string() +
                                                   " is read-only: used as it is, not updated."));
}

// What the map shows is true now: a photo deleted since it was cached is
// not shown, and its entry stays (the cache keeps its entries).
TEST(AtlasScan, DeletedPhotosAreNotShownAndKeepTheirEntry) {
  TARNLOW_REQUIRE_AVAILABLE(exiftool_missing());
  TempDir dir;
  Store store(dir);
  const fs::path folder = dir / "photos";
  write_photos(
      folder, {{"paris.jpg", LatLon{48.8566, 2.3522}}, {"sydney.jpg", LatLon{-33.8688, 151.2093}}});
  tarnlow::testing::expect_ok(store.settings.set("target_drives", Json{{"CARD", folder.string()}}));
  scanned(store.settings, [](std::int64_t) {});
  fs::remove(folder / "sydney.jpg");
  std::vector<bool> found;
  const CoordinatesCache cache = scanned(
      store.settings, [](std::int64_t) {}, {}, &found);
  ASSERT_EQ(cache.size(), 2u);
  const MarkerPlot plot = tarnlow::atlas::plot_markers(cache, &found);
  ASSERT_EQ(plot.clusters.size(), 1u);
  EXPECT_EQ(plot.clusters[0].label(), "paris.jpg");
  EXPECT_EQ(tarnlow::atlas::plot_markers(cache).clusters.size(), 2u);
}

// A photo whose read failed for a passing reason (here every read of it
// fails with an I/O error) is not remembered as having no coordinates, so
// that the next scan reads it again.
TEST(AtlasScan, AReadThatFailsWithAnIoErrorIsNotRememberedAsNoCoordinates) {
  TARNLOW_REQUIRE_FUSE();
  TempDir dir;
  Store store(dir);
  const fs::path backing = dir / "backing";
  fs::create_directories(backing);
  write_file(backing / "GOOD.JPG", tiny_jpeg());
  write_file(backing / "READERR.JPG", tiny_jpeg());
  const fs::path mounted = dir / "mounted";
  tarnlow::testing::FaultyMount mount(TARNLOW_FAULTY_FS, backing, mounted);
  tarnlow::testing::expect_ok(
      store.settings.set("target_drives", Json{{"CARD", mounted.string()}}));
  const CoordinatesCache cache = scanned(store.settings, [](std::int64_t) {});
  EXPECT_THAT(names_of(cache), ElementsAre("GOOD.JPG"));
  const std::string written = read_file(dir / "reports" / "coordinates_cache.json");
  EXPECT_EQ(written, "{" + json_text(mounted / "GOOD.JPG") + ": null}");
}

// Photos at the same spot to three decimals share a marker with their
// count; (0, 0) within 0.001 is no place; one cluster centres the map, more
// fit a box 0.05 degrees around them, none changes nothing.
TEST(MarkerClusters, GatheringLabelsAndView) {
  CoordinatesCache cache;
  cache.add("/p/island.jpg", LatLon{0.0005, -0.0009});
  cache.add("/p/near-island.jpg", LatLon{0.0005, 10.0});
  cache.add("/p/none.jpg", std::nullopt);
  cache.add("/p/a.jpg", LatLon{48.85612, 2.35221});
  cache.add("C:\\p\\b.jpg", LatLon{48.85649, 2.35180});
  cache.add("/p/c.jpg", LatLon{-0.0004, 20.0});
  cache.add("/p/d.jpg", LatLon{0.0004, 20.0});
  const MarkerPlot plot = tarnlow::atlas::plot_markers(cache);
  ASSERT_EQ(plot.clusters.size(), 3u);
  EXPECT_EQ(plot.photos, 5);
  EXPECT_EQ(plot.clusters[0].label(), "near-island.jpg");
  EXPECT_DOUBLE_EQ(plot.clusters[0].position.lat, 0.001);
  EXPECT_EQ(plot.clusters[1].label(), "2 photos");
  EXPECT_THAT(plot.clusters[1].names, ElementsAre("a.jpg", "b.jpg"));
  EXPECT_DOUBLE_EQ(plot.clusters[1].position.lat, 48.856);
  EXPECT_DOUBLE_EQ(plot.clusters[1].position.lon, 2.352);
  EXPECT_EQ(plot.clusters[2].label(), "2 photos");  // -0.000 and 0.000 are one place
  EXPECT_EQ(plot.view, MarkerPlot::View::kFitBox);
  EXPECT_DOUBLE_EQ(plot.north_west.lat, 48.856 + 0.05);
  EXPECT_DOUBLE_EQ(plot.north_west.lon, 2.352 - 0.05);
  EXPECT_DOUBLE_EQ(plot.south_east.lat, 0.0 - 0.05);
  EXPECT_DOUBLE_EQ(plot.south_east.lon, 20.0 + 0.05);

  CoordinatesCache one;
  one.add("/p/x.jpg", LatLon{45.0001, 7.0004});
  one.add("/p/y.jpg", LatLon{44.9996, 6.9996});
  const MarkerPlot single = tarnlow::atlas::plot_markers(one);
  ASSERT_EQ(single.clusters.size(), 1u);
  EXPECT_EQ(single.view, MarkerPlot::View::kCentre);
  EXPECT_DOUBLE_EQ(single.centre.lat, 45.0);
  EXPECT_DOUBLE_EQ(single.centre.lon, 7.0);

  EXPECT_EQ(tarnlow::atlas::plot_markers(CoordinatesCache()).view, MarkerPlot::View::kUnchanged);
}

TEST(MarkerClusters, RoundsTheExactBinaryValue) {
  const struct {
    double in, out;
  } cases[] = {{1.0005, 1.0},   {2.0005, 2.001},    {2.0015, 2.002},
               {0.0005, 0.001}, {-1.23456, -1.235}, {1.0, 1.0}};
  // In binary 1.0005 is 1.000499999..., 2.0005 is 2.000500000...17, so
  // multiplying by 1000 and rounding would give 1.001 for the first.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(tarnlow::atlas::round3(c.in), c.out) << c.in;
}

// A real ingest of the shared camera files, then a scan: every photo that
// reached the destination is in the cache with the position the ground
// truth gives (none where it gives none), and the markers count them.
TEST(AtlasScan, ARealIngestOfTheCameraFilesLandsWhereTheGroundTruthSays) {
  TARNLOW_REQUIRE_MEDIA(media);
  TempDir dir;
  Store store(dir);
  const fs::path card = dir / "card";
  const fs::path dest = dir / "backup";
  const auto rows = tarnlow::testing::read_tsv(media / "GROUND_TRUTH.tsv");
  std::map<std::string, std::size_t> column;
  for (std::size_t i = 0; i < rows.at(0).size(); ++i) column[rows[0][i]] = i;
  // One folder on the card; names made unique from their paths.
  const auto flat = [](std::string path) {
    for (char& c : path) c = c == '/' ? '_' : c;
    return path;
  };
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const std::string path = rows[r].at(column.at("path"));
    fs::create_directories(card / "DCIM");
    fs::copy_file(media / path, card / "DCIM" / flat(path));
  }
  tarnlow::testing::expect_ok(
      store.settings.set("target_drives", Json{{"FIXTURES", Json::array({dest.string()})}}));
  tarnlow::testing::expect_ok(store.settings.set("generate_report", false));
  const auto copied =
      tarnlow::engine::copy_files(store.settings, card.string(), "FIXTURES", dest.string());
  ASSERT_GT(copied.files_copied, 20);

  const CoordinatesCache cache = scanned(store.settings, [](std::int64_t) {});
  std::map<std::string, const CoordinatesCache::Entry*> by_name;
  for (const auto& entry : cache.entries())
    by_name[fs::path(entry.path).filename().string()] = &entry;
  std::set<std::string> in_destination;
  for (const auto& item : fs::recursive_directory_iterator(dest)) {
    if (item.is_regular_file()) in_destination.insert(item.path().filename().string());
  }
  int checked = 0, placed = 0;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const auto cell = [&](const char* name) {
      const std::size_t i = column.at(name);
      return i < rows[r].size() ? rows[r][i] : std::string();
    };
    const std::string name = flat(cell("path"));
    std::string extension = fs::path(name).extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Photos and RAW files carry EXIF GPS; videos are not read.
    const bool photo = std::set<std::string>{".jpg", ".jpeg", ".png", ".heic", ".hif", ".heif",
                                             ".tif", ".tiff", ".dng", ".nef",  ".arw", ".cr2",
                                             ".cr3", ".raf",  ".orf", ".rw2",  ".crw"}
                           .count(extension) != 0;
    if (!photo || in_destination.count(name) == 0) {
      EXPECT_EQ(by_name.count(name), 0u) << name;
      continue;
    }
    ASSERT_EQ(by_name.count(name), 1u) << name;
    ++checked;
    const auto& position = by_name[name]->position;
    const std::string lat = cell("exiv2_gps_lat_signed");
    const std::string lon = cell("exiv2_gps_lon_signed");
    const bool expected =
        cell("exiv2_gps_source") == "Exif.GPSInfo" && !lat.empty() && !lon.empty();
    ASSERT_EQ(position.has_value(), expected) << name;
    if (position) {
      ++placed;
      EXPECT_NEAR(position->lat, std::stod(lat), 5e-8) << name;
      EXPECT_NEAR(position->lon, std::stod(lon), 5e-8) << name;
    }
  }
  EXPECT_GT(checked, 20);
  EXPECT_GT(placed, 10);
  EXPECT_EQ(cache.size(), static_cast<std::size_t>(checked));
  const MarkerPlot plot = tarnlow::atlas::plot_markers(cache);
  EXPECT_LE(plot.photos, placed);  // (0, 0) left out, if any
  EXPECT_GT(plot.photos, 10);
  EXPECT_FALSE(plot.clusters.empty());
}

// The RAW files and HEIF photos of today's cameras are on the map too. The
// camera files with GPS here are a real HEIF photo and, since no RAW among
// the fixtures carries a position the reader can get at (the one CR3 with
// GPS is cut short inside its image data), copies of real RAW files given
// a position by exiftool.
TEST(AtlasScan, RawFilesAndHeifPhotosArePlacedWhereTheirExifSays) {
  TARNLOW_REQUIRE_MEDIA(media);
  TARNLOW_REQUIRE_AVAILABLE(exiftool_missing());
  TempDir dir;
  Store store(dir);
  const fs::path dest = dir / "backup";
  fs::create_directories(dest / "2024");
  struct Photo {
    const char* fixture;
    const char* name;
    std::optional<LatLon> written;  // by exiftool; none: the fixture's own
    LatLon expected;
  };
  const Photo photos[] = {
      {"heic/exif-py__HMD_Nokia_8.3_5G_hdr.heif",
       "IMG_0001.HEIF",
       std::nullopt,
       {40.6629935, -3.76374051}},
      {"raw/exiftool__Panasonic.rw2", "P0002.RW2", LatLon{47.3686, 8.5392}, {47.3686, 8.5392}},
      {"raw/exiftool__CanonRaw.cr2",
       "IMG_0003.CR2",
       LatLon{-33.8688, 151.2093},
       {-33.8688, 151.2093}},
      {"raw/exiftool__FujiFilm.raf",
       "DSCF0004.RAF",
       LatLon{64.1466, -21.9426},
       {64.1466, -21.9426}},
      {"heic/exiv2__Canon.HIF", "IMG_0005.HIF", LatLon{35.6762, 139.6503}, {35.6762, 139.6503}},
  };
  for (const Photo& photo : photos) {
    const fs::path path = dest / "2024" / photo.name;
    fs::copy_file(media / photo.fixture, path);
    if (!photo.written) continue;
    const LatLon& at = *photo.written;
    int status = -1;
    run_program({"exiftool", "-q", "-overwrite_original",
                 "-GPSLatitude=" + std::to_string(std::abs(at.lat)),
                 std::string("-GPSLatitudeRef=") + (at.lat < 0 ? "S" : "N"),
                 "-GPSLongitude=" + std::to_string(std::abs(at.lon)),
                 std::string("-GPSLongitudeRef=") + (at.lon < 0 ? "W" : "E"), path.string()},
                &status);
    ASSERT_EQ(status, 0) << photo.name;
  }
  // A clip with a position of its own (QuickTime's, not EXIF): not read.
  fs::copy_file(media / "video" / "mei__with-gps.mov", dest / "2024" / "MVI_0006.MOV");
  tarnlow::testing::expect_ok(
      store.settings.set("target_drives", Json{{"EOS_R5", Json::array({dest.string()})}}));

  const CoordinatesCache cache = scanned(store.settings, [](std::int64_t) {});
  ASSERT_EQ(cache.size(), std::size(photos)) << ::testing::PrintToString(names_of(cache));
  for (const Photo& photo : photos) {
    const std::size_t at = cache.find((dest / "2024" / photo.name).string());
    ASSERT_NE(at, CoordinatesCache::npos) << photo.name;
    const std::optional<LatLon>& position = cache.entries()[at].position;
    ASSERT_TRUE(position.has_value()) << photo.name;
    EXPECT_NEAR(position->lat, photo.expected.lat, 1e-5) << photo.name;
    EXPECT_NEAR(position->lon, photo.expected.lon, 1e-5) << photo.name;
  }
  const MarkerPlot plot = tarnlow::atlas::plot_markers(cache);
  EXPECT_EQ(plot.photos, 5);
  EXPECT_EQ(plot.clusters.size(), 5u);
}
