// The Atlas's costs, side by side with their anchors:
//  - a cold scan of 10,000 JPEGs (nothing cached) against the exiv2
//    command line reading the GPS tags of the same files;
//  - a warm scan of 200,000 cached photos in 2,000 folders against
//    find -printf over the same tree, with the cache in the order a scan
//    writes it and in another order;
//  - plotting 20,000 cache entries: how long the window is held up (the
//    markers are gathered on the scan's thread, timed apart);
//  - painting a map frame with 1,000 markers in view.
//
// Usage: tarnlow-atlas-bench [--rounds N] [--cold N] [--warm N]
// Runs offscreen. Prints one JSON object.
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTabWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "atlas/atlas_scan.h"
#include "base/file_io.h"
#include "bench_checks.h"
#include "bench_timing.h"
#include "settings/settings_manager.h"
#include "ui/atlas_page.h"
#include "ui/map_widget.h"
#include "ui/tarnlow_gui.h"

namespace fs = std::filesystem;
namespace atlas = tarnlow::atlas;

namespace {

// The scan, which must succeed for its time to mean anything.
tarnlow::atlas::CoordinatesCache scanned(const tarnlow::settings::SettingsManager& settings) {
  tarnlow::atlas::CoordinatesCache cache;
  tarnlow::bench::require(tarnlow::atlas::scan_atlas_photos(
                              settings, [](std::int64_t) {}, &cache),
                          "the Atlas scan");
  return cache;
}

// Runs a program (no shell) and returns its wall time; its output goes
// nowhere.
double run_seconds(const QString& program, const QStringList& args) {
  QProcess process;
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  QElapsedTimer timer;
  timer.start();
  process.start(program, args);
  if (!process.waitForFinished(600000)) {
    std::fprintf(stderr, "%s did not finish\n", qPrintable(program));
    std::exit(1);
  }
  return seconds_of(timer);
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A small JPEG with a GPS position: written by Qt, tagged by exiftool.
std::string geotagged_jpeg(const fs::path& work) {
  const fs::path file = work / "tagged.jpg";
  QImage image(16, 16, QImage::Format_RGB32);
  image.fill(QColor(0x40, 0x80, 0xc0));
  if (!image.save(QString::fromStdString(file.string()), "JPEG")) std::exit(1);
  QProcess exiftool;
  exiftool.start("exiftool",
                 {"-q", "-overwrite_original", "-GPSLatitude=48.8566", "-GPSLatitudeRef=N",
                  "-GPSLongitude=2.3522", "-GPSLongitudeRef=E", "-Make=Bench", "-Model=Bench",
                  QString::fromStdString(file.string())});
  if (!exiftool.waitForFinished(60000) || exiftool.exitCode() != 0) {
    std::fprintf(stderr, "exiftool failed\n");
    std::exit(1);
  }
  std::string tagged;
  if (!tarnlow::read_whole_file(file, &tagged).is_ok()) std::exit(1);
  return tagged;
}

std::unique_ptr<tarnlow::settings::SettingsManager> make_settings(const fs::path& work,
                                                                  const fs::path& photos) {
  fs::create_directories(work);
  auto settings = std::make_unique<tarnlow::settings::SettingsManager>(
      work / "settings.json",
      tarnlow::settings::default_settings({.macos = false, .home = work, .base_dir = work}));
  tarnlow::bench::require(settings->set("report_directory", (work / "reports").string()),
                          "storing a setting");
  tarnlow::bench::require(settings->set("target_drives", {{"CARD", {photos.string()}}}),
                          "storing a setting");
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  int cold_files = 10000;
  int warm_files = 200000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--cold") == 0 && i + 1 < argc) {
      cold_files = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--warm") == 0 && i + 1 < argc) {
      warm_files = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--rounds N] [--cold N] [--warm N]\n", argv[0]);
      return 2;
    }
  }
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  char pattern[] = "/tmp/tarnlow-atlas-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const fs::path work = pattern;

  // Cold: every photo read, against exiv2 reading the same tags.
  const std::string jpeg = geotagged_jpeg(work);
  const fs::path cold = work / "cold";
  QStringList cold_paths;
  for (int i = 0; i < cold_files; ++i) {
    const fs::path folder = cold / ("folder" + std::to_string(i / 100));
    if (i % 100 == 0) fs::create_directories(folder);
    const fs::path file = folder / ("IMG_" + std::to_string(i) + ".JPG");
    write_bytes(file, jpeg);
    cold_paths << QString::fromStdString(file.string());
  }
  auto cold_settings = make_settings(work / "cold-settings", cold);
  std::vector<double> ours_cold, exiv2_cold;
  std::size_t cold_cached = 0;
  for (int round = 0; round < rounds; ++round) {
    fs::remove(work / "cold-settings" / "reports" / "coordinates_cache.json");
    QElapsedTimer timer;
    timer.start();
    const auto cache = scanned(*cold_settings);
    ours_cold.push_back(seconds_of(timer));
    cold_cached = cache.size();
    QStringList args = {
        "-c",
        "exiv2 -q -g Exif.GPSInfo.GPSLatitude -g Exif.GPSInfo.GPSLongitude -Pv \"$@\" "
        ">/dev/null; true",
        "sh"};
    args << cold_paths;
    exiv2_cold.push_back(run_seconds("sh", args));
  }

  // Warm: everything cached; the walk and the cache's reading. The cache is
  // the one a first scan writes (in its walk order), each entry then given
  // a position; a second case has the same entries in another order (the
  // files taken round-robin across the folders), the worst case for the
  // scan, which expects the paths in the order it wrote them.
  const fs::path warm = work / "warm";
  for (int i = 0; i < warm_files; ++i) {
    const fs::path folder = warm / ("folder" + std::to_string(i % 2000));
    if (i < 2000) fs::create_directories(folder);
    write_bytes(folder / ("IMG_" + std::to_string(i) + ".JPG"), "");
  }
  auto warm_settings = make_settings(work / "warm-settings", warm);
  const fs::path warm_cache = work / "warm-settings" / "reports" / "coordinates_cache.json";
  std::string in_scan_order, shuffled;
  {
    const auto first = scanned(*warm_settings);
    atlas::CoordinatesCache placed, other;
    for (const auto& entry : first.entries()) {
      placed.add(std::string(entry.path), atlas::LatLon{48.8566, 2.3522});
    }
    for (int i = 0; i < warm_files; ++i) {
      const fs::path file =
          warm / ("folder" + std::to_string(i % 2000)) / ("IMG_" + std::to_string(i) + ".JPG");
      other.add(file.string(), atlas::LatLon{48.8566, 2.3522});
    }
    in_scan_order = placed.serialize();
    shuffled = other.serialize();
  }
  std::vector<double> ours_warm, ours_shuffled, find_warm;
  std::size_t warm_cached = 0;
  auto warm_scan = [&](const std::string& cache_text, std::vector<double>& times) {
    if (!tarnlow::write_file_atomically(warm_cache, cache_text).is_ok()) std::exit(1);
    QElapsedTimer timer;
    timer.start();
    warm_cached = scanned(*warm_settings).size();
    times.push_back(seconds_of(timer));
    std::string after;
    if (!tarnlow::read_whole_file(warm_cache, &after).is_ok() || after != cache_text) {
      std::fprintf(stderr, "the warm scan changed the cache\n");
      std::exit(1);
    }
  };
  for (int round = 0; round < rounds; ++round) {
    warm_scan(in_scan_order, ours_warm);
    find_warm.push_back(
        run_seconds("find", {QString::fromStdString(warm.string()), "-printf", "%p\\n"}));
    warm_scan(shuffled, ours_shuffled);
  }

  // Plotting 20,000 entries in the real window, the Atlas in front.
  atlas::CoordinatesCache many;
  std::mt19937 random(42);
  std::uniform_real_distribution<double> lat(35.0, 60.0), lon(-10.0, 30.0);
  for (int i = 0; i < 20000; ++i) {
    many.add("/p/IMG_" + std::to_string(i) + ".JPG", atlas::LatLon{lat(random), lon(random)});
  }
  auto gui_settings = make_settings(work / "gui", work / "none");
  tarnlow::ui::TarnlowGUI gui(*gui_settings);
  gui.atlas_page()->set_tile_host(QStringLiteral("https://127.0.0.1:9"));
  gui.setWindowState(Qt::WindowNoState);
  gui.resize(1280, 800);
  gui.show();
  gui.notebook->setCurrentWidget(gui.tab_atlas);
  QApplication::processEvents();
  // The scan's thread gathers the markers; the window then shows them.
  std::vector<double> gather, plot;
  for (int round = 0; round < rounds; ++round) {
    QElapsedTimer timer;
    timer.start();
    atlas::MarkerPlot gathered = atlas::plot_markers(many);
    gather.push_back(seconds_of(timer));
    timer.restart();
    gui.atlas_page()->apply_atlas_plot(std::move(gathered));
    gui.atlas_page()->map_widget->repaint();  // the frame that shows it
    plot.push_back(seconds_of(timer));
  }

  // One frame with 1,000 markers in view.
  tarnlow::ui::MapWidget map;
  map.resize(1280, 720);
  map.set_tile_server(QStringLiteral("https://127.0.0.1:9/{z}/{x}/{y}"), 22);
  std::uniform_real_distribution<double> near_lat(48.0, 49.5), near_lon(1.0, 4.0);
  for (int i = 0; i < 1000; ++i) {
    map.set_marker(near_lat(random), near_lon(random), QStringLiteral("IMG_%1.JPG").arg(i));
  }
  map.show();
  map.fit_bounding_box(49.5, 1.0, 48.0, 4.0);
  QImage frame(map.size(), QImage::Format_ARGB32_Premultiplied);
  // The markers are laid out on their own thread: the frames are timed
  // once that layout is in, so that they draw all the pins and labels.
  map.render(&frame);
  QElapsedTimer waiting;
  waiting.start();
  while (!map.markers_laid_out()) {
    if (waiting.elapsed() > 30000) {
      std::fprintf(stderr, "the markers were never laid out\n");
      return 1;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  std::vector<double> paint;
  for (int round = 0; round < 20; ++round) {
    QElapsedTimer timer;
    timer.start();
    map.render(&frame);
    paint.push_back(seconds_of(timer));
  }

  fs::remove_all(work);
  if (cold_cached != static_cast<std::size_t>(cold_files) ||
      warm_cached != static_cast<std::size_t>(warm_files)) {
    std::fprintf(stderr, "wrong result: %zu cold, %zu warm\n", cold_cached, warm_cached);
    return 1;
  }
  std::printf(
      "{\"rounds\": %d, \"cold_files\": %d, \"cold_ours_s\": %.3f, \"cold_exiv2_s\": %.3f, "
      "\"cold_ratio\": %.3f, \"warm_files\": %d, \"warm_ours_s\": %.3f, \"warm_find_s\": %.3f, "
      "\"warm_ratio\": %.3f, \"warm_shuffled_s\": %.3f, \"warm_shuffled_ratio\": %.3f, "
      "\"gather_20000_s\": %.4f, \"plot_20000_max_s\": %.4f, "
      "\"paint_1000_markers_median_s\": %.4f, "
      "\"paint_1000_markers_max_s\": %.4f}\n",
      rounds, cold_files, median(ours_cold), median(exiv2_cold),
      median(ours_cold) / median(exiv2_cold), warm_files, median(ours_warm), median(find_warm),
      median(ours_warm) / median(find_warm), median(ours_shuffled),
      median(ours_shuffled) / median(find_warm), median(gather),
      *std::max_element(plot.begin(), plot.end()), median(paint),
      *std::max_element(paint.begin(), paint.end()));
  return 0;
}
