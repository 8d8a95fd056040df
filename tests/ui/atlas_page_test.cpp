// The Atlas page, offscreen: the scan started at start-up and by the
// button, its status texts and colours, the markers it plots from the
// cache, a scan asked for while one runs, the error path, and the map
// style switch. No tile is fetched: the map's server is left unreachable.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "atlas/coordinates_cache.h"
#include "log/log.h"
#include "support/fixtures.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "ui/atlas_page.h"
#include "ui/dashboard_page.h"
#include "ui/map_widget.h"
#include "ui/rounded_frame.h"
#include "ui/tarnlow_gui.h"
#include "window_test_support.h"

namespace fs = std::filesystem;
namespace atlas = tarnlow::atlas;
using tarnlow::settings::Json;
using tarnlow::testing::LogCapture;
using tarnlow::testing::Store;
using tarnlow::testing::tiny_jpeg;
using tarnlow::testing::write_file;
using tarnlow::ui::TarnlowGUI;

namespace {

QString log_text(TarnlowGUI& gui) {
  gui.dashboard_page()->poll_log_queue();
  return gui.dashboard_page()->txt_log->text_widget->toPlainText();
}

fs::path report_folder(Store& store) { return store.dir / "reports"; }

// A cache file with three photos at two places (and one without any), the
// photos themselves in the store's destination (the map shows only photos
// that are there).
void write_cache(Store& store) {
  fs::create_directories(report_folder(store));
  const fs::path photos = store.dir / "backup";
  fs::create_directories(photos);
  for (const char* name : {"a.jpg", "none.jpg", "b.jpg", "c.jpg"})
    write_file(photos / name, tiny_jpeg());
  const std::string p = photos.string();
  write_file(report_folder(store) / "coordinates_cache.json",
             "{\"" + p + "/a.jpg\": {\"lat\": 48.8566, \"lon\": 2.3522}, \"" + p +
                 "/none.jpg\": null, \"" + p +
                 "/b.jpg\": {\"lat\": 48.85661, \"lon\": 2.35218}, \"" + p +
                 "/c.jpg\": {\"lat\": 45.0, \"lon\": 7.0}}");
}

// Nothing listens here: tile requests fail at once.
const QString kNoServer = QStringLiteral("https://127.0.0.1:9");

// The named colour the status shows (its tint depends on the palette).
QString status_colour(const TarnlowGUI& gui) {
  return gui.atlas_page()->lbl_atlas_status->property("status_colour").toString();
}

// Calls back before each event of one type reaches the object.
class EventSpy : public QObject {
 public:
  EventSpy(QObject* target, QEvent::Type type, std::function<void()> seen)
      : target_(target), type_(type), seen_(std::move(seen)) {
    target_->installEventFilter(this);
  }
  ~EventSpy() override { target_->removeEventFilter(this); }

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == type_) seen_();
    return false;
  }

 private:
  QObject* target_;
  QEvent::Type type_;
  std::function<void()> seen_;
};

}  // namespace

class AtlasPageTest : public QObject {
  Q_OBJECT

 private slots:
  // A development build finds its assets (the offline basemap among them)
  // in the working folder: the source tree's, as when run from there.
  void initTestCase() { QVERIFY(QDir::setCurrent(QStringLiteral(TARNLOW_SOURCE_DIR))); }
  void init() { tarnlow::log::reset_for_tests(); }

  // With drives, a scan starts 2 s after start-up, whether the tab is shown
  // or not; its plot reaches the page when the page is made.
  void theStartUpScanPlotsTheCache() {
    Store store;
    tarnlow::testing::qexpect_ok(
        store.settings.set("report_directory", report_folder(store).string()));
    write_cache(store);
    TarnlowGUI gui(store.settings);
    gui.atlas_page()->set_tile_host(kNoServer);
    gui.start();
    // Time: not before the 2 s.
    QTest::qWait(1500);
    QVERIFY(!gui.atlas_page()->atlas_scan_running());
    QTRY_VERIFY_WITH_TIMEOUT(log_text(gui).contains("Atlas map refreshed."), 5000);
    QVERIFY(gui.atlas_page()->map_widget == nullptr);

    gui.notebook->setCurrentWidget(gui.tab_atlas);
    QVERIFY(gui.atlas_page()->map_widget != nullptr);
    QCOMPARE(gui.atlas_page()->lbl_atlas_status->text(),
             QStringLiteral("Plotted 2 marker clusters (3 photos)."));
    QVERIFY(status_colour(gui).contains("green"));
    QVERIFY(gui.atlas_page()->btn_refresh_map->isEnabled());
    const auto& markers = gui.atlas_page()->map_widget->markers();
    QCOMPARE(markers.size(), std::size_t{2});
    QCOMPARE(markers[0].text, QStringLiteral("2 photos"));
    QCOMPARE(markers[1].text, QStringLiteral("c.jpg"));
    QCOMPARE(log_text(gui).count("Atlas map refreshed."), 1);
  }

  void noDriveNoStartUpScan() {
    Store store(false);
    tarnlow::testing::qexpect_ok(
        store.settings.set("report_directory", report_folder(store).string()));
    tarnlow::testing::on_next_modal<QDialog>([](QDialog* dialog) { dialog->reject(); });
    TarnlowGUI gui(store.settings);
    gui.atlas_page()->set_tile_host(kNoServer);
    gui.start({.first_drive = {}, .atlas_scan = std::chrono::milliseconds(100)});
    // Time: well past the 100 ms at which a scan would have started.
    QTest::qWait(600);
    QVERIFY(!log_text(gui).contains("Atlas map refreshed."));
    QVERIFY(!fs::exists(report_folder(store)));
  }

  // The button: disabled and "Scanning for photos..." in blue while it
  // runs. Asked again meanwhile (the button, a completed drive, start-up),
  // the scan runs once more after it, not alongside and not once per ask.
  void aScanAskedForWhileOneRunsRunsOnceAfterIt() {
    Store store;
    tarnlow::testing::qexpect_ok(
        store.settings.set("report_directory", report_folder(store).string()));
    write_cache(store);
    TarnlowGUI gui(store.settings);
    gui.atlas_page()->set_tile_host(kNoServer);
    gui.notebook->setCurrentWidget(gui.tab_atlas);
    // The start-up scan (a drive is configured) first.
    gui.start(tarnlow::testing::kStartAtOnce);
    QTRY_COMPARE_WITH_TIMEOUT(log_text(gui).count("Atlas map refreshed."), 1, 10000);
    QTRY_VERIFY(!gui.atlas_page()->atlas_scan_running());
    gui.atlas_page()->btn_refresh_map->click();
    QVERIFY(gui.atlas_page()->atlas_scan_running());
    QVERIFY(!gui.atlas_page()->btn_refresh_map->isEnabled());
    QCOMPARE(gui.atlas_page()->lbl_atlas_status->text(), QStringLiteral("Scanning for photos..."));
    QVERIFY(status_colour(gui).contains("blue"));
    gui.atlas_page()->load_atlas_markers();
    gui.atlas_page()->load_atlas_markers();
    QTRY_COMPARE_WITH_TIMEOUT(log_text(gui).count("Atlas map refreshed."), 3, 10000);
    QTRY_VERIFY(!gui.atlas_page()->atlas_scan_running());
    // Time: a fourth scan would start within this.
    QTest::qWait(300);
    QCOMPARE(log_text(gui).count("Atlas map refreshed."), 3);
    QVERIFY(gui.atlas_page()->btn_refresh_map->isEnabled());
  }

  // A first scan of 250 photos: the status goes "Scanning for photos...",
  // then "Scanned 100 photos..." and "Scanned 200 photos..." in blue, then
  // the green count of what was plotted, in that order.
  void theStatusFollowsTheScanInOrder() {
    Store store;
    tarnlow::testing::qexpect_ok(
        store.settings.set("report_directory", report_folder(store).string()));
    const fs::path photos = store.dir / "photos";
    fs::create_directories(photos);
    const std::string jpeg = tiny_jpeg();
    for (int i = 0; i < 250; ++i) write_file(photos / ("p" + std::to_string(i) + ".jpg"), jpeg);
    tarnlow::testing::qexpect_ok(
        store.settings.set("target_drives", Json{{"CARD", photos.string()}}));
    TarnlowGUI gui(store.settings);
    gui.atlas_page()->set_tile_host(kNoServer);
    gui.notebook->setCurrentWidget(gui.tab_atlas);
    // Every post from the scan's thread reaches the window as one queued
    // call: the label is read before each, and once at the end.
    QStringList seen;
    auto note = [&] {
      const QString text = gui.atlas_page()->lbl_atlas_status->text() + " | " + status_colour(gui);
      if (seen.isEmpty() || seen.back() != text) seen << text;
    };
    EventSpy spy(&gui, QEvent::MetaCall, note);
    gui.atlas_page()->btn_refresh_map->click();
    QTRY_VERIFY_WITH_TIMEOUT(!gui.atlas_page()->atlas_scan_running(), 10000);
    note();
    QStringList texts;
    for (const QString& line : seen) texts << line.section(" | ", 0, 0);
    QCOMPARE(texts,
             QStringList({"Scanning for photos...", "Scanned 100 photos...",
                          "Scanned 200 photos...", "Plotted 0 marker clusters (0 photos)."}));
    QVERIFY(seen[1].contains("blue"));
    QVERIFY(seen[2].contains("blue"));
    QVERIFY(seen[3].contains("green"));
  }

  // Closing the window stops a scan at its next photo: the window goes at
  // once, nothing is written, nothing plotted. The window is closed as the
  // first progress reaches it, with thousands of photos still to read.
  void closingTheWindowStopsTheScan() {
    Store store;
    tarnlow::testing::qexpect_ok(
        store.settings.set("report_directory", report_folder(store).string()));
    const fs::path photos = store.dir / "photos";
    const std::string jpeg = tiny_jpeg();
    for (int folder = 0; folder < 200; ++folder) {
      fs::create_directories(photos / std::to_string(folder));
      for (int i = 0; i < 100; ++i) {
        write_file(photos / std::to_string(folder) / ("p" + std::to_string(i) + ".jpg"), jpeg);
      }
    }
    tarnlow::testing::qexpect_ok(
        store.settings.set("target_drives", Json{{"CARD", photos.string()}}));
    LogCapture log;
    {
      TarnlowGUI gui(store.settings);
      gui.atlas_page()->set_tile_host(kNoServer);
      gui.show();
      gui.notebook->setCurrentWidget(gui.tab_atlas);
      bool closed = false;
      EventSpy spy(&gui, QEvent::MetaCall, [&] {
        if (!closed && gui.atlas_page()->lbl_atlas_status->text().startsWith("Scanned ")) {
          closed = true;
          gui.close();
        }
      });
      gui.atlas_page()->btn_refresh_map->click();
      QTRY_VERIFY_WITH_TIMEOUT(closed, 10000);
    }  // the window's end waits for the scan's thread
    QVERIFY(!fs::exists(report_folder(store) / "coordinates_cache.json"));
    QVERIFY(!log.contains("INFO", "Atlas map refreshed."));
    const auto errors = log.messages("ERROR");
    QVERIFY2(errors.empty(), errors.empty() ? "" : errors.front().c_str());
  }

  // A report folder that cannot be made: the error line, the red status,
  // the button back; nothing plotted.
  void aFailedScanSaysSo() {
    Store store;
    write_file(store.dir / "blocked", "a file");
    tarnlow::testing::qexpect_ok(
        store.settings.set("report_directory", (store.dir / "blocked" / "reports").string()));
    TarnlowGUI gui(store.settings);
    gui.atlas_page()->set_tile_host(kNoServer);
    gui.notebook->setCurrentWidget(gui.tab_atlas);
    gui.atlas_page()->btn_refresh_map->click();
    QTRY_VERIFY_WITH_TIMEOUT(!gui.atlas_page()->atlas_scan_running(), 5000);
    QCOMPARE(gui.atlas_page()->lbl_atlas_status->text(), QStringLiteral("Error loading Atlas"));
    QVERIFY(status_colour(gui).contains("red"));
    QVERIFY(gui.atlas_page()->btn_refresh_map->isEnabled());
    QVERIFY(log_text(gui).contains("Atlas thread error: "));
    QVERIFY(!log_text(gui).contains("Atlas map refreshed."));
    QVERIFY(gui.atlas_page()->map_widget->markers().empty());
  }

  // The map's tiles are kept in the user's cache folder, never in the
  // report folder (which may be a network share, where SQLite's
  // write-ahead log does not work).
  void tilesAreKeptInTheUsersCacheFolder() {
    tarnlow::testing::TempDir cache;
    const QByteArray before = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(cache.path().string()));
    Store store;
    tarnlow::testing::qexpect_ok(
        store.settings.set("report_directory", report_folder(store).string()));
    {
      TarnlowGUI gui(store.settings);
      gui.atlas_page()->set_tile_host(kNoServer);
      gui.notebook->setCurrentWidget(gui.tab_atlas);
      QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(cache / "tarnlow" / "map_cache.db"), 5000);
    }
    if (before.isNull()) {
      qunsetenv("XDG_CACHE_HOME");
    } else {
      qputenv("XDG_CACHE_HOME", before);
    }
    QVERIFY(!std::filesystem::exists(report_folder(store) / "map_cache.db"));
  }

  // The caption names the style the button switches to.
  void theStyleButtonSwitchesTheTiles() {
    Store store;
    tarnlow::testing::qexpect_ok(
        store.settings.set("report_directory", report_folder(store).string()));
    TarnlowGUI gui(store.settings);
    gui.atlas_page()->set_tile_host(kNoServer);
    gui.notebook->setCurrentWidget(gui.tab_atlas);
    QVERIFY(!gui.atlas_page()->is_satellite);
    QCOMPARE(gui.atlas_page()->btn_map_style->text(), QStringLiteral("Satellite View"));
    QVERIFY(gui.atlas_page()->map_widget->tile_url(1, 2, 3).endsWith(
        "/vt/lyrs=m&hl=en&x=1&y=2&z=3&s=Ga"));
    gui.atlas_page()->btn_map_style->click();
    QVERIFY(gui.atlas_page()->is_satellite);
    QCOMPARE(gui.atlas_page()->btn_map_style->text(), QStringLiteral("Standard View"));
    QVERIFY(gui.atlas_page()->map_widget->tile_url(1, 2, 3).endsWith(
        "/vt/lyrs=y&hl=en&x=1&y=2&z=3&s=Ga"));
    gui.atlas_page()->btn_map_style->click();
    QVERIFY(!gui.atlas_page()->is_satellite);
    QCOMPARE(gui.atlas_page()->btn_map_style->text(), QStringLiteral("Satellite View"));
  }

  // One place: centred at zoom 15. Two places 1 degree apart: the box
  // around them fits.
  void theViewFollowsThePlot() {
    Store store;
    tarnlow::testing::qexpect_ok(
        store.settings.set("report_directory", report_folder(store).string()));
    TarnlowGUI gui(store.settings);
    gui.atlas_page()->set_tile_host(kNoServer);
    gui.setWindowState(Qt::WindowNoState);
    gui.resize(1000, 700);
    gui.notebook->setCurrentWidget(gui.tab_atlas);
    gui.show();
    QVERIFY(QTest::qWaitForWindowExposed(&gui));
    atlas::CoordinatesCache one;
    one.add("/p/x.jpg", atlas::LatLon{45.0001, 7.0004});
    gui.atlas_page()->_plot_markers(one);
    QCOMPARE(gui.atlas_page()->map_widget->zoom(), 15);
    QVERIFY(std::abs(gui.atlas_page()->map_widget->centre_lat() - 45.0) < 1e-6);
    QVERIFY(std::abs(gui.atlas_page()->map_widget->centre_lon() - 7.0) < 1e-6);

    atlas::CoordinatesCache two;
    two.add("/p/x.jpg", atlas::LatLon{45.0, 7.0});
    two.add("/p/y.jpg", atlas::LatLon{46.0, 8.0});
    gui.atlas_page()->_plot_markers(two);
    QVERIFY(gui.atlas_page()->map_widget->zoom() < 15);
    QVERIFY(std::abs(gui.atlas_page()->map_widget->centre_lon() - 7.5) < 1e-6);
    QCOMPARE(gui.atlas_page()->lbl_atlas_status->text(),
             QStringLiteral("Plotted 2 marker clusters (2 photos)."));
  }
};

QTEST_MAIN(AtlasPageTest)
#include "atlas_page_test.moc"
