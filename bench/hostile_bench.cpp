// What files built to hurt the window cost it, side by side with the
// well-formed file of the same kind in the same run: the longest stall of
// the user-interface thread (a 2 ms timer notes the longest gap between its
// runs), the peak resident memory over the window's idle size (sampled
// every 2 ms on a thread of its own), and the time the window takes to
// close during the worst of them.
//
// Usage: tarnlow-hostile-bench [--places N]
// Runs offscreen. Prints a table, then one JSON object.
#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsView>
#include <QProcess>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWheelEvent>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "atlas/coordinates_cache.h"
#include "atlas/marker_clusters.h"
#include "bench_checks.h"
#include "engine/transfer_report.h"
#include "settings/settings_manager.h"
#include "support/hostile_pdf.h"
#include "ui/atlas_page.h"
#include "ui/map_widget.h"
#include "ui/reports_page.h"
#include "ui/stall_meter.h"
#include "ui/tarnlow_gui.h"

namespace fs = std::filesystem;
namespace atlas = tarnlow::atlas;
using Clock = std::chrono::steady_clock;

namespace {

// Takes the second field of statm, the resident pages, times the page size, over 2^20: 25,600
// pages of 4,096 bytes give 100 MiB. Both counts start at 0, so a file that cannot be read gives
// 0.
double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// The peak resident size since the last reset, sampled every 2 ms.
class MemorySampler {
 public:
  MemorySampler()
      : thread_([this] {
          while (!stop_) {
            const double now = resident_mib();
            double seen = peak_.load();
            // A failed exchange reloads seen with what peak_ holds now, perhaps a value reset()
            // has just stored, and compares again, so a smaller sample does not replace a larger
            // one.
            while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        }) {}
  ~MemorySampler() {
    // The flag goes up before the join, which would otherwise wait for a loop that does not end.
    // The wait is about one 2 ms sleep.
    stop_ = true;
    thread_.join();
  }
  // Starts from the present size, not 0, so that peak() is already meaningful before the thread
  // takes its next sample.
  void reset() { peak_ = resident_mib(); }
  double peak() const { return peak_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<double> peak_{0};
  // Declared last: members are initialised in this order, and the thread reads stop_ and peak_ as
  // soon as it starts.
  std::thread thread_;
};

// One line of the table and one entry of the JSON. A negative close_ms prints as a dash in the
// table and as -1.0 in the JSON.
struct Row {
  std::string name;
  double stall_ms = 0;
  double memory_mib = 0;  // peak over idle
  double close_ms = -1;   // not measured
};

// Runs the event loop while it waits. A plain sleep would hold up the window's thread and be
// measured as a stall itself.
void wait_ms(int ms) { QTest::qWait(ms); }

// Waits for done; a case that never gets there is no figure.
template <typename Done>
void wait_for(Done done, int ms, const char* what) {
  if (!QTest::qWaitFor(done, ms)) {
    std::fprintf(stderr, "gave up waiting: %s\n", what);
    std::exit(1);
  }
}

// The report directory set here must stay work/reports, the folder reports_rows() fills with its
// files.
std::unique_ptr<tarnlow::settings::SettingsManager> make_settings(const fs::path& work) {
  fs::create_directories(work);
  auto settings = std::make_unique<tarnlow::settings::SettingsManager>(
      work / "settings.json",
      tarnlow::settings::default_settings({.macos = false, .home = work, .base_dir = work}));
  tarnlow::bench::require(settings->set("report_directory", (work / "reports").string()),
                          "storing a setting");
  tarnlow::bench::require(settings->set("target_drives", {{"CARD", {(work / "photos").string()}}}),
                          "storing a setting");  // no first-run dialog
  return settings;
}

// Matches the text of column 2 among the top-level rows. A missing name ends the program, so
// callers need not check for null.
QTreeWidgetItem* row_named(QTreeWidget* tree, const std::string& name) {
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    if (tree->topLevelItem(i)->text(2).toStdString() == name) return tree->topLevelItem(i);
  }
  std::fprintf(stderr, "no row %s\n", name.c_str());
  std::exit(1);
}

// Each file selected in the Reports tab: the preview laid out, its pages
// drawn, for a long one a scroll through it.
std::vector<Row> reports_rows(const fs::path& work, MemorySampler& memory) {
  auto settings = make_settings(work);
  const fs::path folder = work / "reports";
  fs::create_directories(folder);
  tarnlow::engine::TransferStats stats;
  stats.files_copied = 412;
  stats.files_verified = 412;
  stats.bytes_copied = 28'455'000'000ULL;
  stats.type_counts.photo = 412;
  const fs::path report = tarnlow::engine::write_transfer_report(
      folder, stats, "EOS_R5", "/srv/Photos/EOS_R5", 612.0, "PASSED", true);
  const auto write = [&](const char* name, const std::string& bytes) {
    std::ofstream(folder / name, std::ios::binary) << bytes;
  };
  write("pipe.pdf", tarnlow::testing::many_pages_pdf(1));
  write("long.pdf", tarnlow::testing::many_pages_pdf(5000));
  write("tall.pdf", tarnlow::testing::page_of_size_pdf(10, 14400));
  write("forms.pdf", tarnlow::testing::nested_forms_pdf(40));
  write("image.pdf", tarnlow::testing::huge_image_pdf(20000));

  auto gui = std::make_unique<tarnlow::ui::TarnlowGUI>(*settings);
  gui->resize(1280, 800);
  gui->show();
  gui->notebook->setCurrentWidget(gui->tab_reports);
  // Gives the page time to list the folder while pipe.pdf is still an ordinary file.
  wait_ms(500);
  // Listed, then replaced by a pipe nobody writes to.
  fs::remove(folder / "pipe.pdf");
  ::mkfifo((folder / "pipe.pdf").c_str(), 0644);

  std::vector<Row> rows;
  const auto select = [&](const std::string& name, const std::string& label, int settle_ms) {
    // The peak and the idle size are both taken afresh, so memory kept from an earlier case counts
    // as idle and the row shows only what this one adds.
    memory.reset();
    const double idle = resident_mib();
    tarnlow::testing::StallMeter meter(2);
    // Read before the row is selected: if the document were opened within setCurrentItem(), a
    // count taken afterwards would already include it and the wait below would run out.
    const int opened = gui->reports_page()->preview_documents_opened;
    gui->reports_page()->report_tree->setCurrentItem(
        row_named(gui->reports_page()->report_tree, name));
    wait_for([&] { return gui->reports_page()->preview_documents_opened > opened; }, 30000,
             name.c_str());
    if (name == "long.pdf") {
      QScrollBar* bar = gui->reports_page()->preview_canvas->verticalScrollBar();
      for (int step = 1; step <= 20; ++step) {
        // Goes down in twentieths of the range, the maximum read anew at each step: with a maximum
        // of 1,000 the stops are 50, 100 and so on to 1,000.
        bar->setValue(bar->maximum() * step / 20);
        wait_ms(50);
      }
    }
    // The wait above ends when the document is opened, not when it is drawn; this time lets the
    // drawing fall within the measurement.
    wait_ms(settle_ms);
    rows.push_back({label, meter.longest_ms(), memory.peak() - idle});
  };
  select(report.filename().string(), "a transfer report (the anchor)", 1500);
  select("pipe.pdf", "a pipe in place of a listed report", 500);
  select("long.pdf", "5,000 pages, scrolled through", 1500);
  select("tall.pdf", "one 10 x 14,400 pt page", 1500);
  select("image.pdf", "an image of 400 megapixels", 3000);
  // Has to be the last selection: the closing below is timed against this document, and its time
  // goes into rows.back().
  select("forms.pdf", "nested forms (2^40 drawings), 3 s into the draw", 3000);
  // Closed while the nested forms are still being drawn.
  QElapsedTimer closing;
  closing.start();
  gui->close();
  // Destroying the window is part of the closing time, so whatever its destructor waits for is
  // counted too.
  gui.reset();
  rows.back().close_ms = static_cast<double>(closing.nsecsElapsed()) / 1e6;
  return rows;
}

// A start with a settings file nested deep, against one with the defaults:
// the settings read and the window built.
std::vector<Row> settings_rows(const fs::path& work, MemorySampler& memory) {
  std::vector<Row> rows;
  const auto start = [&](const std::string& label, const std::string& text) {
    // Each start adds one row, so the folders are settings-0, settings-1 and settings-2, and no
    // start finds the settings file of another.
    const fs::path folder = work / ("settings-" + std::to_string(rows.size()));
    fs::create_directories(folder);
    // An empty text writes no file at all, which leaves the manager with the defaults it is given.
    if (!text.empty()) std::ofstream(folder / "settings.json") << text;
    memory.reset();
    const double idle = resident_mib();
    QElapsedTimer timer;
    timer.start();
    {
      tarnlow::settings::SettingsManager settings(
          folder / "settings.json", tarnlow::settings::default_settings(
                                        {.macos = false, .home = folder, .base_dir = folder}));
      tarnlow::ui::TarnlowGUI gui(settings);
      gui.show();
      QApplication::processEvents();
      // The whole start is one stall: nothing else runs meanwhile.
      rows.push_back({label, static_cast<double>(timer.nsecsElapsed()) / 1e6, 0});
    }
    // Filled in once the window is gone: the sampler still holds the peak reached while it was up.
    // The time was taken inside the block, so it leaves out the window's destruction.
    rows.back().memory_mib = memory.peak() - idle;
  };
  start("a start with the default settings (the anchor)", "");
  // The brackets balance, so this is well-formed JSON of about 200 KB whose only difficulty is its
  // depth.
  start("a start with 100,000 nested [ under theme",
        "{\"theme\": " + std::string(100'000, '[') + std::string(100'000, ']') + "}");
  start("a start with 20,000 [] under an unknown key",
        "{\"x\": " + std::string(20'000, '[') + std::string(20'000, ']') + "}");
  return rows;
}

// The map with many places: handing them over, then wheel notches and
// drags; and a tile cache that another program holds locked.
std::vector<Row> atlas_rows(const fs::path& work, MemorySampler& memory, int places) {
  std::vector<Row> rows;
  // The clusters as a scan's thread gathers them (timed apart: not the
  // window's thread).
  atlas::CoordinatesCache cache;
  // A fixed seed, so that runs with the same number of places measure the same map.
  std::mt19937 random(9);
  std::uniform_real_distribution<double> lat(-60, 70), lon(-180, 180);
  for (int i = 0; i < places; ++i) {
    // A thousand photos to a folder: number 1,234,567 becomes /photos/f1234/IMG_1234567.JPG.
    cache.add("/photos/f" + std::to_string(i / 1000) + "/IMG_" + std::to_string(i) + ".JPG",
              atlas::LatLon{lat(random), lon(random)});
  }
  QElapsedTimer gather;
  gather.start();
  atlas::MarkerPlot plot = atlas::plot_markers(cache);
  // The labels are turned into QStrings here, within the gathering time, and handed over ready
  // made, so this work is not part of the window's stall.
  auto markers = std::make_shared<std::vector<tarnlow::ui::MapMarker>>();
  for (const auto& cluster : plot.clusters) {
    markers->push_back(
        {cluster.position.lat, cluster.position.lon, QString::fromStdString(cluster.label())});
  }
  const double gather_ms = static_cast<double>(gather.nsecsElapsed()) / 1e6;

  auto settings = make_settings(work / "atlas");
  tarnlow::bench::require(settings->set("enable_atlas", true), "storing a setting");
  tarnlow::ui::TarnlowGUI gui(*settings);
  gui.atlas_page()->set_tile_host(QStringLiteral("http://127.0.0.1:9"));
  gui.resize(1280, 800);
  gui.show();
  gui.notebook->setCurrentWidget(gui.tab_atlas);
  wait_ms(2500);  // the start-up scan (2 s after start) has run
  // A scan still running would put its own work into the first measured case.
  wait_for([&] { return !gui.atlas_page()->atlas_scan_running(); }, 30000, "the start-up scan");
  tarnlow::ui::MapWidget* map = gui.atlas_page()->map_widget;
  const auto measure = [&](const std::string& label, const auto& act) {
    memory.reset();
    const double idle = resident_mib();
    tarnlow::testing::StallMeter meter(2);
    act();
    // The act may return before the markers are laid out, so the meter keeps running until they
    // are, and for 200 ms more.
    wait_for([&] { return map->markers_laid_out(); }, 60000, label.c_str());
    wait_ms(200);
    rows.push_back({label, meter.longest_ms(), memory.peak() - idle});
  };
  // Counted now because the first case moves plot away. That case can therefore run only once.
  const std::size_t clusters = plot.clusters.size();
  measure("Atlas: " + std::to_string(clusters) + " places handed to the map and drawn", [&] {
    gui.atlas_page()->apply_atlas_plot(std::move(plot), std::move(markers));
    map->repaint();
  });
  measure("Atlas: 12 wheel notches in, one by one", [&] {
    map->set_position(48.85, 2.35);
    for (int notch = 0; notch < 12; ++notch) {
      const QPointF at(map->width() / 2.0, map->height() / 2.0);
      QWheelEvent wheel(at, map->mapToGlobal(at), QPoint(), QPoint(0, notch < 6 ? 120 : -120),
                        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      // sendEvent() delivers the notch before it returns, so the repaint shows its effect. The
      // wait after it lets the meter's timer run between notches; without it the twelve would add
      // up to one long gap.
      QApplication::sendEvent(map, &wheel);
      map->repaint();
      wait_ms(30);
    }
  });
  measure("Atlas: 20 drags", [&] {
    for (int i = 0; i < 20; ++i) {
      QTest::mousePress(map, Qt::LeftButton, {}, QPoint(400, 300));
      QTest::mouseMove(map, QPoint(460, 340));
      QTest::mouseRelease(map, Qt::LeftButton, {}, QPoint(460, 340));
      map->repaint();
      wait_ms(10);
    }
  });
  // Here the stall column carries the gathering time, which is no stall of the window; the memory
  // was not measured and stands as 0.
  rows.push_back({"(the places gathered on the scan's thread, ms)", gather_ms, 0});

  // A tile cache held locked by another program while the map is dragged.
  tarnlow::ui::MapWidget locked_map;
  locked_map.resize(1000, 700);
  locked_map.show();
  wait_ms(200);
  const fs::path cache_file = work / "locked" / "map_cache.db";
  fs::create_directories(cache_file.parent_path());
  QProcess holder;
  holder.start(QStringLiteral("python3"),
               {QStringLiteral(TARNLOW_HOLD_SQLITE), QString::fromStdString(cache_file.string()),
                QStringLiteral("30")});
  // Holds back until the helper prints something, for at most 10 s, so that the map is given the
  // cache file only afterwards.
  holder.waitForReadyRead(10000);
  memory.reset();
  const double idle = resident_mib();
  // Started before set_tile_cache(), so that a delay in taking up the locked file is counted along
  // with the drags.
  tarnlow::testing::StallMeter meter(2);
  locked_map.set_tile_cache(cache_file);
  locked_map.set_tile_server(QStringLiteral("http://127.0.0.1:9/{z}/{x}/{y}"), 22);
  for (int i = 0; i < 40; ++i) {
    QTest::mousePress(&locked_map, Qt::LeftButton, {}, QPoint(500, 350));
    // The drag ends between x = 520 and x = 526, so successive drags differ in length: drag 8 ends
    // at 521.
    QTest::mouseMove(&locked_map, QPoint(520 + i % 7, 360));
    QTest::mouseRelease(&locked_map, Qt::LeftButton, {}, QPoint(520 + i % 7, 360));
    wait_ms(25);
  }
  rows.push_back({"map dragged, its tile cache locked by another program", meter.longest_ms(),
                  memory.peak() - idle});
  holder.kill();
  // Collects the killed helper before its QProcess is destroyed and before main() removes the
  // folder holding its file.
  holder.waitForFinished();
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int places = 2'000'000;
  // Arguments are read in pairs, so a --places without a number is passed over and the default
  // stays.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--places") == 0) places = std::atoi(argv[i + 1]);
  }
  QApplication app(argc, argv);
  char pattern[] = "/tmp/tarnlow-hostile-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path work = pattern;
  // Set before any window is built, so that caches placed by this variable land in the folder
  // removed at the end.
  qputenv("XDG_CACHE_HOME", QByteArray::fromStdString((work / "cache").string()));
  MemorySampler memory;
  std::vector<Row> rows = reports_rows(work / "reports-page", memory);
  for (Row& row : settings_rows(work, memory)) rows.push_back(row);
  for (Row& row : atlas_rows(work, memory, places)) rows.push_back(row);

  std::printf("%-62s %12s %14s %10s\n", "case", "stall ms", "memory MiB", "close ms");
  for (const Row& row : rows) {
    std::printf("%-62s %12.1f %14.1f %10s\n", row.name.c_str(), row.stall_ms, row.memory_mib,
                row.close_ms < 0 ? "-" : std::to_string(static_cast<int>(row.close_ms)).c_str());
  }
  std::printf("{");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Names are printed unescaped and serve as keys, so a label must be unique and hold no quote
    // or backslash.
    std::printf("%s\"%s\": {\"stall_ms\": %.1f, \"memory_mib\": %.1f, \"close_ms\": %.1f}",
                i == 0 ? "" : ", ", rows[i].name.c_str(), rows[i].stall_ms, rows[i].memory_mib,
                rows[i].close_ms);
  }
  std::printf("}\n");
  std::error_code ignored;
  // The overload with an error code does not throw for a file it cannot remove: the figures are
  // already printed and the run still ends with 0.
  fs::remove_all(work, ignored);
  return 0;
}
