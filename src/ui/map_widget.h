// A slippy map: Web-Mercator raster tiles fetched over HTTPS from a URL
// template, panned by dragging and zoomed with the wheel about the pointer,
// with markers that carry a text label. Usable without the rest of the
// window.
//
// At most kMaxInFlight tiles are requested at once; a tile that leaves the
// view before it arrives is no longer asked for; a tile that failed is asked
// for again after kRetryAfter, never in a loop.
#pragma once

#include <QHash>
#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/marker_layout.h"
#include "ui/ui_post.h"

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QTimer;

namespace tarnlow::atlas {
struct Basemap;
class TileStore;
}  // namespace tarnlow::atlas

namespace tarnlow::ui {

class MapWidget : public QWidget {
 public:
  static constexpr int kMaxInFlight = 6;
  // A tile that failed is not asked for again before this.
  static constexpr std::chrono::seconds kRetryAfter{30};

  using Marker = MapMarker;

  explicit MapWidget(QWidget* parent = nullptr);
  ~MapWidget() override;

  // "{x}", "{y}" and "{z}" in the template stand for the tile's column, row
  // and zoom. Tiles of another template are kept apart.
  void set_tile_server(const QString& url_template, int max_zoom);
  QString tile_url(int x, int y, int zoom) const;

  // Tiles are looked for in this cache file before they are asked for, and
  // kept there when they arrive; the file is used on a thread of its own.
  void set_tile_cache(const std::filesystem::path& file);
  // Land, coasts and borders drawn under the tiles and where a tile is
  // missing: the map without a network.
  void set_basemap(const atlas::Basemap& basemap);

  void delete_all_markers();
  // One marker more (a copy of those held is made: for a few).
  void set_marker(double lat, double lon, const QString& text);
  // All markers at once, in place of those held (places off the globe left
  // out); they are laid out on a thread of their own, view by view.
  void set_markers(std::vector<Marker> markers);
  void set_markers(MapMarkers markers);
  const std::vector<Marker>& markers() const noexcept { return *markers_; }

  // What a frame shows of the markers: a pin for each place in view (the
  // rectangle it covers), and a label above it unless that would cover
  // another pin or label (label empty then). Where pins crowd past
  // kMaxPins, close ones share a pin. Laid out here and now (frames use the
  // layout thread's).
  static constexpr std::size_t kMaxPins = 4000;
  struct Shown {
    QRect pin;
    QRect label;
    const Marker* marker = nullptr;
  };
  std::vector<Shown> layout_markers() const;
  // Whether the frames show the basemap and the markers drawn for the view
  // as it is now (they are drawn on a thread of their own).
  bool markers_laid_out() const;

  // The view: the box (north-west and south-east corners) as large as it
  // fits; a centre; a zoom level (0 to the source's maximum).
  void fit_bounding_box(double north, double west, double south, double east);
  void set_position(double lat, double lon);
  void set_zoom(int zoom);
  int zoom() const noexcept { return zoom_; }
  double centre_lat() const;
  double centre_lon() const;

  // The wait before a failed tile is asked for again (kRetryAfter; tests
  // shorten it).
  void set_retry_after(std::chrono::milliseconds wait);

  // Test seam: every tile request passes through here before it is sent
  // (a test trusts its own certificate authority this way).
  void set_request_setup(std::function<void(QNetworkRequest&)> setup) {
    request_setup_ = std::move(setup);
  }
  int tiles_in_flight() const { return static_cast<int>(in_flight_.size()); }
  // Tiles asked of the network or the cache and not yet answered.
  int tiles_pending() const { return static_cast<int>(in_flight_.size() + looking_up_.size()); }
  int tiles_held() const { return static_cast<int>(tiles_.size()); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  // A tile of one template: zoom, column and row packed with the
  // template's number.
  using TileKey = std::uint64_t;
  TileKey key_of(int x, int y, int zoom) const;
  struct TilePlace {
    int style, zoom, x, y;
  };
  static TilePlace place_of(TileKey key);
  // Asks for the visible tiles that are not held, nearest the centre first,
  // and stops asking for those that left the view.
  void request_visible_tiles();
  void start_requests();
  void tile_arrived(TileKey key, QNetworkReply* reply);
  // The cache's answer for a tile: its bytes, or none (then the network).
  void cache_answered(TileKey key, std::optional<std::string> bytes);
  void zoom_about(int new_zoom, QPointF pointer);
  // The view's top-left corner in world pixels, and the columns (not yet
  // wrapped) and rows of the tiles it shows.
  struct View {
    double left = 0, top = 0;
    int first_x = 0, last_x = 0, first_y = 0, last_y = 0;
  };
  View visible_tiles() const;
  // Keeps the centre inside the world's rows.
  void clamp_centre();
  // The basemap and the markers, drawn for the view on the layout thread;
  // this frame shows the last of them moved with the view.
  void draw_layers(QPainter& painter);
  void draw_marker_layer(QPainter& painter);
  // How far the view moved since the last drawing was made for it.
  QPoint layer_shift() const;
  // A basemap line or ring in world pixels at zoom 0, with its bounds.
  struct Shape {
    std::vector<QPointF> points;
    QRectF bounds;
  };
  struct Shapes {
    std::vector<Shape> land;
    std::vector<Shape> borders;
  };
  static QImage draw_basemap(const Shapes& shapes, const MarkerView& view);

  QNetworkAccessManager* network_;
  std::unique_ptr<atlas::TileStore> cache_;
  QSet<TileKey> looking_up_;  // asked of the cache, not yet answered
  QSet<TileKey> not_cached_;  // the cache has them not: the network's
  std::shared_ptr<const Shapes> basemap_ = std::make_shared<const Shapes>();
  QTimer* retry_timer_;
  std::chrono::milliseconds retry_after_ = kRetryAfter;
  std::function<void(QNetworkRequest&)> request_setup_;
  QString template_;
  int template_number_ = 0;
  QStringList templates_;  // by number
  int max_zoom_ = 22;
  int zoom_ = 2;
  double centre_x_ = 512;  // world pixels at zoom_
  double centre_y_ = 512;
  MapMarkers markers_ = std::make_shared<const std::vector<Marker>>();
  // The markers' layout for the view it was made for, from the layout
  // thread (made at the first frame with markers); the view asked for last.
  std::unique_ptr<MarkerLayoutWorker> layout_worker_;
  std::optional<MarkerLayoutWorker::Result> layout_;
  std::optional<std::pair<MapMarkers, MarkerView>> layout_asked_;
  // The basemap last asked to be drawn, and the one the layout shows.
  std::shared_ptr<const Shapes> asked_basemap_;
  std::shared_ptr<const Shapes> drawn_basemap_pending_;
  std::shared_ptr<const Shapes> layout_basemap_;
  MarkerView current_view() const;
  QHash<TileKey, QImage> tiles_;
  QHash<TileKey, QNetworkReply*> in_flight_;
  std::deque<TileKey> wanted_;
  QHash<TileKey, std::chrono::steady_clock::time_point> failed_at_;
  QPoint drag_from_;
  bool dragging_ = false;
  // A box asked for before the widget had its size: fitted once it has.
  std::optional<std::array<double, 4>> pending_fit_;
  // The cache's thread answers through this; declared last, it is closed
  // first when the widget goes.
  UiPostOwner post_{this};
};

}  // namespace tarnlow::ui
