// The map widget alone, offscreen: positions to pixels and back, fitting a
// box, zooming about the pointer, and the tiles it asks a local server for
// (the right URLs, a handful at a time, once each, failures not retried in
// a loop).
#include <QApplication>
#include <QNetworkRequest>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>

#include "atlas/basemap.h"
#include "atlas/tile_cache.h"
#include "atlas/web_mercator.h"
#include "log/log.h"
#include "stall_meter.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "test_authority.h"
#include "ui/map_widget.h"

namespace fs = std::filesystem;
using tarnlow::testing::TempDir;
using tarnlow::ui::MapWidget;
namespace atlas = tarnlow::atlas;
namespace mercator = tarnlow::atlas::mercator;

namespace {

// The tile server of the tests, on a port of its own; its log lists the
// paths asked for.
// The one file a damaged cache was set aside as ("{name}.damaged-{time}"),
// or an empty path when there is none or more than one.
fs::path only_damaged_copy(const fs::path& cache_file) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(cache_file.parent_path())) {
    if (entry.path().filename().string().starts_with(cache_file.filename().string() +
                                                     ".damaged-")) {
      found.push_back(entry.path());
    }
  }
  return found.size() == 1 ? found[0] : fs::path();
}

class TileServer {
 public:
  // With a certificate and key, HTTPS.
  explicit TileServer(const fs::path& log, const fs::path& cert = {}, const fs::path& key = {})
      : log_(log), https_(!cert.empty()) {
    QStringList args = {QStringLiteral(TARNLOW_TILE_SERVER), QString::fromStdString(log.string())};
    if (https_)
      args << QString::fromStdString(cert.string()) << QString::fromStdString(key.string());
    process_.start(QStringLiteral("python3"), args);
    if (!process_.waitForReadyRead(10000)) qFatal("the tile server did not start");
    port_ = QString::fromUtf8(process_.readLine()).trimmed().toInt();
  }
  ~TileServer() {
    process_.kill();
    process_.waitForFinished();
  }
  QString url_template(const QString& style) const {
    return QStringLiteral("%1://127.0.0.1:%2/vt/lyrs=%3&hl=en&x={x}&y={y}&z={z}&s=Ga")
        .arg(https_ ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(port_)
        .arg(style);
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  fs::path log_;
  bool https_;
  QProcess process_;
  int port_ = 0;
};

// A 600 x 400 map on screen at zoom 3 over the Alps, its road tiles from
// the server.
bool show_over_the_alps(MapWidget& map, const TileServer& server) {
  map.resize(600, 400);
  map.show();
  if (!QTest::qWaitForWindowExposed(&map)) return false;
  map.set_zoom(3);
  map.set_position(45.0, 7.0);
  map.set_tile_server(server.url_template("m"), 22);
  return true;
}

}  // namespace

class MapWidgetTest : public QObject {
  Q_OBJECT

 private slots:
  void positionsToPixelsAndBack() {
    const struct {
      double lat, lon;
    } places[] = {{0, 0}, {48.8566, 2.3522}, {-33.8688, 151.2093}, {85, -179.9}};
    for (const auto& place : places) {
      for (int zoom : {0, 5, 15, 22}) {
        const mercator::Point p = mercator::to_world(place.lat, place.lon, zoom);
        QVERIFY(std::abs(mercator::latitude_of(p.y, zoom) - place.lat) < 1e-9);
        QVERIFY(std::abs(mercator::longitude_of(p.x, zoom) - place.lon) < 1e-9);
      }
    }
    const mercator::Point origin = mercator::to_world(0, 0, 1);
    QCOMPARE(origin.x, 256.0);
    QCOMPARE(origin.y, 256.0);
    // A box 1.1 degrees wide fits 600 x 400 pixels at zoom 8, not at 9.
    QCOMPARE(mercator::zoom_to_fit(46.05, 6.95, 44.95, 8.05, 600, 400, 22), 8);
  }

  // The wheel zooms by one level a notch and keeps the place under the
  // pointer where it was; dragging pans.
  void wheelZoomsAboutThePointerAndDragPans() {
    MapWidget map;
    map.resize(800, 600);
    map.show();
    QVERIFY(QTest::qWaitForWindowExposed(&map));
    map.set_zoom(10);
    map.set_position(45.0, 7.0);
    const QPointF pointer(600, 150);
    // The place under the pointer before.
    const double lat_before =
        mercator::latitude_of(mercator::to_world(45.0, 7.0, 10).y + (pointer.y() - 300), 10);
    QWheelEvent wheel(pointer, map.mapToGlobal(pointer), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&map, &wheel);
    QCOMPARE(map.zoom(), 11);
    const double centre_y = mercator::to_world(map.centre_lat(), map.centre_lon(), 11).y;
    QVERIFY(std::abs(mercator::latitude_of(centre_y + (pointer.y() - 300), 11) - lat_before) <
            1e-9);

    const double lon = map.centre_lon();
    QTest::mousePress(&map, Qt::LeftButton, {}, QPoint(400, 300));
    QTest::mouseMove(&map, QPoint(300, 300));
    QTest::mouseRelease(&map, Qt::LeftButton, {}, QPoint(300, 300));
    QVERIFY(map.centre_lon() > lon);  // dragged left: the view moved east
  }

  // The tiles of the view, from the template's URLs, a handful at a time,
  // each once; a style of its own; a failing tile not asked for again at
  // once.
  // Crowded markers: every place gets its pin, and the labels shown cover
  // neither a pin nor one another.
  void labelsNeverCoverPinsOrLabels() {
    MapWidget map;
    map.resize(800, 600);
    std::mt19937 random(5);
    std::uniform_real_distribution<double> lat(48.80, 48.90), lon(2.25, 2.45);
    for (int i = 0; i < 400; ++i) {
      map.set_marker(lat(random), lon(random), QStringLiteral("IMG_%1.JPG").arg(i));
    }
    map.set_marker(map.markers()[0].lat, map.markers()[0].lon, QStringLiteral("same place"));
    map.set_zoom(12);
    map.set_position(48.85, 2.35);
    const std::vector<MapWidget::Shown> shown = map.layout_markers();
    QCOMPARE(shown.size(), std::size_t{400});  // the 401st shares a pin
    QCOMPARE(shown[0].marker->text, QStringLiteral("IMG_0.JPG"));
    int labels = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (shown[i].label.isEmpty()) continue;
      ++labels;
      for (std::size_t j = 0; j < shown.size(); ++j) {
        QVERIFY2(!shown[i].label.intersects(shown[j].pin), qPrintable(shown[i].marker->text));
        if (j != i && !shown[j].label.isEmpty()) {
          QVERIFY2(!shown[i].label.intersects(shown[j].label), qPrintable(shown[i].marker->text));
        }
      }
    }
    QVERIFY(labels > 0);
    QVERIFY(labels < 400);
  }

  // Two million places: given at once, laid out on the layout thread view
  // by view, so that neither the handing over, nor the zoom, nor a drag
  // stalls the window; where pins crowd, close ones share a pin and a frame
  // draws at most kMaxPins.
  void twoMillionPlacesStallNothing() {
    auto many = std::make_shared<std::vector<MapWidget::Marker>>();
    many->reserve(2'000'000);
    std::mt19937 random(9);
    std::uniform_real_distribution<double> lat(-60, 70), lon(-180, 180);
    std::uniform_real_distribution<double> city_lat(48.80, 48.90), city_lon(2.25, 2.45);
    for (int i = 0; i < 1'000'000; ++i) {
      many->push_back({lat(random), lon(random), QStringLiteral("IMG_%1.JPG").arg(i)});
      many->push_back({city_lat(random), city_lon(random), QStringLiteral("PAR_%1.JPG").arg(i)});
    }
    const tarnlow::ui::MapMarkers markers = std::move(many);
    MapWidget map;
    map.resize(1000, 700);
    map.show();
    QVERIFY(QTest::qWaitForWindowExposed(&map));
    map.set_zoom(2);
    auto meter = std::make_unique<tarnlow::testing::StallMeter>();
    map.set_markers(markers);
    map.repaint();
    QTRY_VERIFY_WITH_TIMEOUT(map.markers_laid_out(), 30000);
    QVERIFY2(meter->longest_ms() <= tarnlow::testing::kStallBudgetMs,
             qPrintable(QString::number(meter->longest_ms())));
    // (Laid out here and now, on this thread, outside the meters.)
    const auto crowded = map.layout_markers();
    QVERIFY(!crowded.empty());
    QVERIFY(crowded.size() <= MapWidget::kMaxPins);
    meter = std::make_unique<tarnlow::testing::StallMeter>();
    map.set_position(48.85, 2.35);
    for (int notch = 0; notch < 12; ++notch) {
      QWheelEvent wheel(QPointF(500, 350), map.mapToGlobal(QPointF(500, 350)), QPoint(),
                        QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(&map, &wheel);
      map.repaint();
      // Time: notches a few milliseconds apart, as a wheel turns them.
      QTest::qWait(10);
    }
    QCOMPARE(map.zoom(), 14);
    for (int i = 0; i < 10; ++i) {
      QTest::mousePress(&map, Qt::LeftButton, {}, QPoint(500, 350));
      QTest::mouseMove(&map, QPoint(540, 380));
      QTest::mouseRelease(&map, Qt::LeftButton, {}, QPoint(540, 380));
      map.repaint();
    }
    QTRY_VERIFY_WITH_TIMEOUT(map.markers_laid_out(), 30000);
    QVERIFY2(meter->longest_ms() <= tarnlow::testing::kStallBudgetMs,
             qPrintable(QString::number(meter->longest_ms())));
    // Deep in the city every place has its own pin again.
    const auto close = map.layout_markers();
    QVERIFY(!close.empty());
    QVERIFY(close.size() < MapWidget::kMaxPins);
    for (const auto& shown : close) QVERIFY(shown.marker->text.startsWith("PAR_"));
  }

  void tilesComeFromTheTemplate() {
    TempDir dir;
    TileServer server(dir / "requests.log");
    MapWidget map;
    QVERIFY(show_over_the_alps(map, server));
    QVERIFY(map.tiles_in_flight() <= MapWidget::kMaxInFlight);
    QTRY_VERIFY_WITH_TIMEOUT(map.tiles_in_flight() == 0 && map.tiles_held() >= 6, 10000);
    const std::vector<std::string> paths = server.paths();
    QCOMPARE(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size());
    QVERIFY(std::count(paths.begin(), paths.end(), "/vt/lyrs=m&hl=en&x=4&y=2&z=3&s=Ga") == 1);
    for (const std::string& path : paths) QVERIFY(path.find("&z=3&") != std::string::npos);

    // Seen again: nothing asked.
    map.set_position(45.0, 7.0);
    // Time: a request, were one made, would reach the server within this.
    QTest::qWait(200);
    QCOMPARE(server.paths().size(), paths.size());

    // Another style: its own tiles.
    map.set_tile_server(server.url_template("y"), 22);
    QTRY_VERIFY_WITH_TIMEOUT(map.tiles_in_flight() == 0, 10000);
    QVERIFY(server.paths().back().rfind("/vt/lyrs=y&", 0) == 0);

    // A server that fails: each tile once, then quiet until the retry.
    map.set_tile_server(server.url_template("fail"), 22);
    QTRY_VERIFY_WITH_TIMEOUT(map.tiles_in_flight() == 0, 10000);
    const std::size_t asked = server.paths().size();
    map.update();
    map.set_position(45.0, 7.0);
    // Time: well inside the retry wait, in which nothing may be asked.
    QTest::qWait(500);
    QCOMPARE(server.paths().size(), asked);
  }

  // A tile that failed is asked for again once the wait is over, not
  // before (however often the view is redrawn), and then shows.
  void aFailedTileIsAskedForAgainAfterTheWait() {
    TempDir dir;
    const fs::path log = dir / "requests.log";
    TileServer server(log);
    tarnlow::testing::write_file(fs::path(log.string() + ".down"), "");
    MapWidget map;
    map.set_retry_after(std::chrono::milliseconds(1500));
    QVERIFY(show_over_the_alps(map, server));
    QTRY_VERIFY_WITH_TIMEOUT(map.tiles_in_flight() == 0, 10000);
    const std::size_t asked = server.paths().size();
    QVERIFY(asked >= 6);
    QCOMPARE(map.tiles_held(), 0);
    fs::remove(fs::path(log.string() + ".down"));
    for (int i = 0; i < 5; ++i) {
      map.set_position(45.0, 7.0);
      // Time: redraws inside the retry wait, which must ask for nothing.
      QTest::qWait(100);
    }
    QCOMPARE(server.paths().size(), asked);
    QTRY_VERIFY_WITH_TIMEOUT(map.tiles_held() == static_cast<int>(asked), 10000);
    QCOMPARE(server.paths().size(), 2 * asked);  // each once more
  }

  // A second look at the same area comes from map_cache.db: no request. A
  // damaged cache file is set aside with one error line, and the map goes
  // on with a fresh one.
  void tilesAreKeptInTheCacheFile() {
    TempDir dir;
    TileServer server(dir / "requests.log");
    const fs::path cache_file = dir / "map_cache.db";
    const auto look = [&]() -> std::unique_ptr<MapWidget> {
      auto map = std::make_unique<MapWidget>();
      map->resize(600, 400);
      map->show();
      if (!QTest::qWaitForWindowExposed(map.get())) qFatal("no window");
      map->set_zoom(4);
      map->set_position(-33.87, 151.21);
      map->set_tile_cache(cache_file);
      map->set_tile_server(server.url_template("m"), 22);
      if (!QTest::qWaitFor([&] { return map->tiles_pending() == 0; }, 10000)) {
        qFatal("tiles still on their way");
      }
      return map;
    };
    auto first = look();
    const std::size_t fetched = server.paths().size();
    QVERIFY(fetched >= 6);
    first.reset();
    auto second = look();
    QCOMPARE(server.paths().size(), fetched);
    QCOMPARE(second->tiles_held(), static_cast<int>(fetched));
    second.reset();

    tarnlow::log::reset_for_tests();
    tarnlow::testing::LogCapture log;
    fs::remove(fs::path(cache_file.string() + "-wal"));
    fs::remove(fs::path(cache_file.string() + "-shm"));
    tarnlow::testing::write_file(cache_file, std::string(8192, 'x'));
    auto third = look();
    QCOMPARE(server.paths().size(), 2 * fetched);  // fetched again
    QVERIFY(fs::exists(only_damaged_copy(cache_file)));
    QCOMPARE(log.messages("ERROR").size(), std::size_t{1});
    QVERIFY(QString::fromStdString(log.messages("ERROR").at(0))
                .startsWith("Map tile cache was damaged"));
    third.reset();
    auto fourth = look();
    QCOMPARE(server.paths().size(), 2 * fetched);  // the fresh cache works
  }

  // Another program holds the cache file locked: the map is dragged about
  // without a stall of its thread (the cache waits on its own thread, and
  // once), and the tiles come from the network.
  void aCacheFileHeldByAnotherProgramStallsNothing() {
    TempDir dir;
    TileServer server(dir / "requests.log");
    const fs::path cache_file = dir / "map_cache.db";
    QProcess holder;
    holder.start(QStringLiteral("python3"),
                 {QStringLiteral(TARNLOW_HOLD_SQLITE), QString::fromStdString(cache_file.string()),
                  QStringLiteral("20")});
    QVERIFY(holder.waitForReadyRead(10000));
    MapWidget map;
    map.resize(600, 400);
    map.show();
    QVERIFY(QTest::qWaitForWindowExposed(&map));
    map.set_zoom(4);
    map.set_position(-33.87, 151.21);
    tarnlow::testing::StallMeter meter;
    map.set_tile_cache(cache_file);
    map.set_tile_server(server.url_template("m"), 22);
    for (int i = 0; i < 20; ++i) {
      QTest::mousePress(&map, Qt::LeftButton, {}, QPoint(300, 200));
      QTest::mouseMove(&map, QPoint(300 + 13 * (i % 5), 200 + 7 * (i % 3)));
      QTest::mouseRelease(&map, Qt::LeftButton, {}, QPoint(300 + 13 * (i % 5), 200));
      // Time: drags a moment apart, as a hand makes them.
      QTest::qWait(20);
    }
    QTRY_VERIFY_WITH_TIMEOUT(map.tiles_pending() == 0 && map.tiles_held() >= 6, 15000);
    QVERIFY2(meter.longest_ms() <= tarnlow::testing::kStallBudgetMs,
             qPrintable(QString::number(meter.longest_ms())));
    holder.kill();
    holder.waitForFinished();
  }

  // Over HTTPS: tiles from a server whose authority the request trusts; a
  // fresh map (a fresh network manager: no pooled connection) that does
  // not trust it gets none, and does not ask again at once.
  void tilesOverHttpsOnlyFromATrustedServer() {
    TempDir dir;
    tarnlow::testing::make_test_authority(dir.path());
    TileServer server(dir / "requests.log", dir / "server.pem", dir / "server.key");
    const QList<QSslCertificate> authority =
        QSslCertificate::fromPath(QString::fromStdString((dir / "ca.pem").string()));
    QCOMPARE(authority.size(), 1);
    const auto look = [&](bool trusting) -> std::unique_ptr<MapWidget> {
      auto map = std::make_unique<MapWidget>();
      if (trusting) {
        map->set_request_setup([&](QNetworkRequest& request) {
          QSslConfiguration tls = request.sslConfiguration();
          tls.setCaCertificates(authority);
          request.setSslConfiguration(tls);
        });
      }
      map->resize(600, 400);
      map->show();
      if (!QTest::qWaitForWindowExposed(map.get())) qFatal("no window");
      map->set_zoom(3);
      map->set_position(45.0, 7.0);
      map->set_tile_server(server.url_template("m"), 22);
      if (!QTest::qWaitFor([&] { return map->tiles_in_flight() == 0; }, 10000)) {
        qFatal("tiles still on their way");
      }
      return map;
    };
    auto untrusting = look(false);
    QCOMPARE(untrusting->tiles_held(), 0);
    QVERIFY(server.paths().empty());  // no request got past the handshake
    auto trusting = look(true);
    QVERIFY(trusting->tiles_held() >= 6);
    QCOMPARE(server.paths().size(), static_cast<std::size_t>(trusting->tiles_held()));
  }

  // A place off the globe (a photo's broken GPS tag) is not drawn and moves
  // nothing: once, such a place made the frame's tile loop run for ever.
  void aPlaceOffTheGlobeIsIgnoredAndEveryFrameEnds() {
    MapWidget map;
    map.resize(640, 480);
    map.show();
    QVERIFY(QTest::qWaitForWindowExposed(&map));
    map.set_zoom(4);
    map.set_position(45.0, 7.0);
    for (const auto& [lat, lon] : std::vector<std::pair<double, double>>{
             {46.5, 23592779.0}, {91.0, 0.0}, {0.0, -180.5}, {std::nan(""), 0.0}, {0.0, 1e308}}) {
      map.set_marker(lat, lon, QStringLiteral("broken"));
      map.set_position(lat, lon);
      map.fit_bounding_box(lat, lon, lat - 1, lon + 1);
    }
    QVERIFY(map.markers().empty());
    QCOMPARE(map.zoom(), 4);
    QVERIFY(std::abs(map.centre_lat() - 45.0) < 1e-6);
    QVERIFY(std::abs(map.centre_lon() - 7.0) < 1e-6);
    // The edges of the world at the deepest zoom, and a drag far beyond it:
    // each frame is drawn and the centre stays a place.
    map.set_marker(-85.0, 180.0, QStringLiteral("edge"));
    map.set_tile_server(QStringLiteral("http://127.0.0.1:9/{z}/{x}/{y}"), 99);
    map.set_position(85.0, 180.0);
    map.set_zoom(99);
    QCOMPARE(map.zoom(), 24);
    QVERIFY(!map.grab().isNull());
    for (int i = 0; i < 50; ++i) {
      QTest::mousePress(&map, Qt::LeftButton, {}, QPoint(630, 470));
      QTest::mouseMove(&map, QPoint(10, 10));
      QTest::mouseRelease(&map, Qt::LeftButton, {}, QPoint(10, 10));
    }
    QVERIFY(!map.grab().isNull());
    QVERIFY(std::abs(map.centre_lon()) <= 180.0);
    QVERIFY(std::abs(map.centre_lat()) <= 90.0);
  }

  // Without tiles (nothing answers), the basemap shows land and water where
  // they are, the markers on top.
  void theBasemapAndMarkersShowWithoutTiles() {
    const fs::path folder = fs::path(TARNLOW_SOURCE_DIR) / "assets/basemap";
    MapWidget map;
    map.resize(800, 600);
    atlas::Basemap basemap;
    QVERIFY(atlas::decode_basemap(tarnlow::testing::read_file(folder / "land-50m.json"),
                                  tarnlow::testing::read_file(folder / "countries-50m.json"),
                                  &basemap)
                .is_ok());
    map.set_basemap(std::move(basemap));
    map.set_tile_server(QStringLiteral("http://127.0.0.1:9/{z}/{x}/{y}"), 22);
    map.show();
    QVERIFY(QTest::qWaitForWindowExposed(&map));
    map.set_zoom(5);
    map.set_position(47.0, 2.0);  // France, in the middle
    map.set_marker(48.0, 6.0, QStringLiteral("Vosges"));
    // The server does not answer: once every tile has failed, the basemap
    // and the marker are still there.
    QTRY_VERIFY_WITH_TIMEOUT(map.tiles_in_flight() == 0, 10000);
    QCOMPARE(map.tiles_held(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(map.markers_laid_out(), 10000);  // drawn on their own thread
    const QImage shown = map.grab().toImage();
    const QColor land(0xf2, 0xef, 0xe9);
    const QColor water(0xaa, 0xd3, 0xdf);
    QCOMPARE(shown.pixelColor(400, 300), land);
    // 45 N, 12 W: the Bay of Biscay's open water, west of the centre.
    const auto at = [&](double lat, double lon) {
      const auto p = mercator::to_world(lat, lon, 5);
      const auto c = mercator::to_world(47.0, 2.0, 5);
      return QPoint(static_cast<int>(400 + p.x - c.x), static_cast<int>(300 + p.y - c.y));
    };
    QCOMPARE(shown.pixelColor(at(45.0, -12.0)), water);
    QCOMPARE(shown.pixelColor(at(50.0, 10.0)), land);  // Germany
    // The pin's red body, just above its tip.
    QCOMPARE(shown.pixelColor(at(48.0, 6.0) - QPoint(0, 10)), QColor(0xd3, 0x2f, 0x2f));

    // Across the 180th meridian: Chukotka's land on both sides, no streak
    // of land over the Pacific south of it.
    map.set_position(64.0, 180.0);
    map.repaint();  // asks for the new view's drawing
    QTRY_VERIFY_WITH_TIMEOUT(map.markers_laid_out(), 10000);
    const QImage east = map.grab().toImage();
    const auto at2 = [&](double lat, double lon) {
      const auto p = mercator::to_world(lat, lon, 5);
      const auto c = mercator::to_world(64.0, 180.0, 5);
      return QPoint(static_cast<int>(400 + p.x - c.x), static_cast<int>(300 + p.y - c.y));
    };
    QCOMPARE(east.pixelColor(at2(66.5, 178.0)), land);
    QCOMPARE(east.pixelColor(at2(66.5, 185.0)), land);   // 175 W, beyond the meridian
    QCOMPARE(east.pixelColor(at2(60.0, 180.0)), water);  // the Bering Sea
  }
};

QTEST_MAIN(MapWidgetTest)
#include "map_widget_test.moc"
