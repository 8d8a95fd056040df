/*
 * Draws a map that can be dragged and zoomed, in layers: a basemap picture, then tiles, then
 * markers. The view is a centre in world pixels at zoom_; a change of it goes through
 * request_visible_tiles, which compares what is visible with tiles_ and asks the cache or the
 * network for the rest. Answers from either end up in tiles_ and call for a repaint. The basemap
 * and the marker layout come from a worker that painting starts; until it answers, the last
 * drawing is shown shifted. Markers and shapes are replaced, not changed in place, so the worker
 * can keep reading them.
 */
#include "ui/map_widget.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "atlas/basemap.h"
#include "atlas/dispose.h"
#include "atlas/tile_store.h"
#include "atlas/web_mercator.h"
#include "engine/gps.h"

namespace tarnlow::ui {
namespace {

// A TileKey packs, from the top, the template number, 5 bits of zoom, 24 of column and 24 of row,
// which leaves 64 - 5 - 48 = 11 bits for the template. With template 0, zoom 3, column 5 and row 2
// the key is (3 << 48) | (5 << 24) | 2. key_of and place_of have to agree on this.
constexpr int kZoomBits = 5;  // zoom 0 to 31
constexpr int kCoordinateBits = 24;

// % keeps the sign of x, hence the second step: wrap(-1, 8) is (-1 + 8) % 8 = 7, the last column
// of the world.
int wrap(int x, int count) { return ((x % count) + count) % count; }

// Beyond this many pixels from the view, points are clipped before they are
// drawn: the raster engine's fixed-point coordinates do not reach the
// millions of pixels of a world at high zoom.
constexpr double kFarOut = 1e5;

// Sutherland-Hodgman: the polygon cut to the rectangle.
QPolygonF clip_polygon(const QPolygonF& polygon, const QRectF& box) {
  QPolygonF out = polygon;
  // Cuts by one edge of the box, working on what the cut before it left. previous starts at the
  // last point so that the closing side is treated like the others. Each crossing of the edge adds
  // a point on it; when no point is inside, nothing is left.
  const auto cut = [&out](auto inside, auto cross) {
    if (out.isEmpty()) return;
    QPolygonF in = out;
    out.clear();
    QPointF previous = in.back();
    for (const QPointF& point : in) {
      if (inside(point)) {
        if (!inside(previous)) out << cross(previous, point);
        out << point;
      } else if (inside(previous)) {
        out << cross(previous, point);
      }
      previous = point;
    }
  };
  // The cross functions are called with one end inside and the other outside, so the two
  // coordinates differ and the divisor is not zero.
  const auto at_x = [](double x) {
    return [x](QPointF a, QPointF b) {
      return QPointF(x, a.y() + (b.y() - a.y()) * (x - a.x()) / (b.x() - a.x()));
    };
  };
  const auto at_y = [](double y) {
    return [y](QPointF a, QPointF b) {
      return QPointF(a.x() + (b.x() - a.x()) * (y - a.y()) / (b.y() - a.y()), y);
    };
  };
  cut([&](QPointF p) { return p.x() >= box.left(); }, at_x(box.left()));
  cut([&](QPointF p) { return p.x() <= box.right(); }, at_x(box.right()));
  cut([&](QPointF p) { return p.y() >= box.top(); }, at_y(box.top()));
  cut([&](QPointF p) { return p.y() <= box.bottom(); }, at_y(box.bottom()));
  return out;
}

// Liang-Barsky: the part of the segment inside the rectangle, if any.
bool clip_line(QPointF& a, QPointF& b, const QRectF& box) {
  // The segment is a + t (b - a), and t0 to t1 is the part still inside. From (-50, 50) to (150,
  // 50) in a box of 0 to 100, the left edge gives t = -50 / -200 = 0.25 and the right edge 150 /
  // 200 = 0.75, so the result runs from (0, 50) to (100, 50).
  double t0 = 0, t1 = 1;
  const double dx = b.x() - a.x(), dy = b.y() - a.y();
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {a.x() - box.left(), box.right() - a.x(), a.y() - box.top(),
                       box.bottom() - a.y()};
  for (int i = 0; i < 4; ++i) {
    // Parallel to this edge: either outside it altogether or not limited by it.
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0) {
      t0 = std::max(t0, t);
    } else {
      t1 = std::min(t1, t);
    }
    if (t0 > t1) return false;
  }
  const QPointF start = a;
  a = start + QPointF(dx, dy) * t0;
  b = start + QPointF(dx, dy) * t1;
  return true;
}

// Points are kept in world pixels at zoom 0, so later drawing needs a scale and a shift instead of
// the projection. bounds lets draw_basemap pass over shapes that are out of view.
std::vector<QPointF> to_world0(const std::vector<atlas::LonLat>& ring, QRectF& bounds) {
  std::vector<QPointF> points;
  points.reserve(ring.size());
  double min_x = 1e300, min_y = 1e300, max_x = -1e300, max_y = -1e300;
  for (const atlas::LonLat& at : ring) {
    // Unwrapped longitudes beyond +-180 continue past the world's edge.
    const atlas::mercator::Point p = atlas::mercator::to_world(at.lat, at.lon, 0);
    points.emplace_back(p.x, p.y);
    min_x = std::min(min_x, p.x);
    min_y = std::min(min_y, p.y);
    max_x = std::max(max_x, p.x);
    max_y = std::max(max_y, p.y);
  }
  bounds = QRectF(QPointF(min_x, min_y), QPointF(max_x, max_y));
  return points;
}

}  // namespace

MapWidget::TilePlace MapWidget::place_of(TileKey key) {
  const auto field = [key](int shift, int bits) {
    return static_cast<int>((key >> shift) & ((TileKey{1} << bits) - 1));
  };
  return {field(kZoomBits + 2 * kCoordinateBits, 64 - kZoomBits - 2 * kCoordinateBits),
          field(2 * kCoordinateBits, kZoomBits), field(kCoordinateBits, kCoordinateBits),
          field(0, kCoordinateBits)};
}

MapWidget::MapWidget(QWidget* parent)
    : QWidget(parent), network_(new QNetworkAccessManager(this)), retry_timer_(new QTimer(this)) {
  setMinimumSize(100, 100);
  setMouseTracking(false);
  retry_timer_->setSingleShot(true);
  retry_timer_->setInterval(kRetryAfter);
  connect(retry_timer_, &QTimer::timeout, this, &MapWidget::request_visible_tiles);
}

// Old misses say nothing about a new cache, so not_cached_ starts empty and visible tiles not yet
// in memory are looked up again. The store's answer goes through post_ before cache_answered
// touches the widget's members.
void MapWidget::set_tile_cache(const std::filesystem::path& file) {
  looking_up_.clear();
  not_cached_.clear();
  cache_ = std::make_unique<atlas::TileStore>(
      file, [post = post_.get(), this](std::uint64_t key, std::optional<std::string> bytes) {
        (*post)([this, key, bytes = std::move(bytes)]() mutable {
          cache_answered(key, std::move(bytes));
        });
      });
  request_visible_tiles();
}

// Bytes that do not decode as an image count as a miss. Noting the key in not_cached_ is what
// sends the following request_visible_tiles to the network; without it the cache would be asked
// again and again.
void MapWidget::cache_answered(TileKey key, std::optional<std::string> bytes) {
  looking_up_.remove(key);
  QImage image;
  if (bytes && image.loadFromData(
                   QByteArray::fromRawData(bytes->data(), static_cast<qsizetype>(bytes->size())))) {
    tiles_.insert(key, image);
    update();
    return;
  }
  not_cached_.insert(key);
  request_visible_tiles();  // from the network, if it is still in view
}

MapWidget::~MapWidget() {
  for (QNetworkReply* reply : std::as_const(in_flight_)) {
    // abort() emits finished; without the disconnect tile_arrived would run in a widget being
    // destroyed and change in_flight_ during this loop.
    reply->disconnect(this);
    reply->abort();
  }
}

// A template keeps its number, so tiles of different servers stay apart in tiles_, and going back
// to an earlier server finds those still in memory. The number is set before set_zoom, which
// already requests tiles. Past failures are forgotten, so those tiles are asked for without
// waiting.
void MapWidget::set_tile_server(const QString& url_template, int max_zoom) {
  template_ = url_template;
  template_number_ = static_cast<int>(templates_.indexOf(url_template));
  if (template_number_ < 0) {
    template_number_ = static_cast<int>(templates_.size());
    templates_.append(url_template);
  }
  // A tile's column and row are kept in kCoordinateBits each.
  max_zoom_ = std::clamp(max_zoom, 0, kCoordinateBits);
  if (zoom_ > max_zoom_) set_zoom(max_zoom_);
  failed_at_.clear();
  request_visible_tiles();
  update();
}

QString MapWidget::tile_url(int x, int y, int zoom) const {
  QString url = template_;
  url.replace(QStringLiteral("{x}"), QString::number(x));
  url.replace(QStringLiteral("{y}"), QString::number(y));
  url.replace(QStringLiteral("{z}"), QString::number(zoom));
  return url;
}

MapWidget::TileKey MapWidget::key_of(int x, int y, int zoom) const {
  return (static_cast<TileKey>(template_number_) << (kZoomBits + 2 * kCoordinateBits)) |
         (static_cast<TileKey>(zoom) << (2 * kCoordinateBits)) |
         (static_cast<TileKey>(x) << kCoordinateBits) | static_cast<TileKey>(y);
}

// Builds a new set of shapes and swaps the pointer. A drawing under way keeps the old set alive,
// and draw_layers sees the changed pointer and asks for a new picture.
void MapWidget::set_basemap(const atlas::Basemap& basemap) {
  auto shapes = std::make_shared<Shapes>();
  for (const auto& ring : basemap.land) {
    Shape shape;
    shape.points = to_world0(ring, shape.bounds);
    shapes->land.push_back(std::move(shape));
  }
  for (const auto& line : basemap.borders) {
    Shape shape;
    shape.points = to_world0(line, shape.bounds);
    shapes->borders.push_back(std::move(shape));
  }
  basemap_ = std::move(shapes);
  update();
}

// Thread-safe: the shapes are never changed, the image is the caller's.
QImage MapWidget::draw_basemap(const Shapes& shapes, const MarkerView& view) {
  QImage image(view.width, view.height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  if (shapes.land.empty() || image.isNull()) return image;
  const double scale = atlas::mercator::world_size(view.zoom) / atlas::mercator::kTileSize;
  const double left = view.left;
  const double top = view.top;
  const QRectF view0(left / scale, top / scale, view.width / scale, view.height / scale);
  // The 50 pixels around the picture keep the outline along a cut edge out of sight.
  const QRectF near(-50, -50, view.width + 100, view.height + 100);
  const QRectF far = near.adjusted(-kFarOut, -kFarOut, kFarOut, kFarOut);
  QPainterPath land;
  land.setFillRule(Qt::OddEvenFill);
  QPainterPath lines;
  // The world drawn three times side by side: a view across the 180th
  // meridian shows both sides, and rings that cross it are drawn whole.
  for (int copy = -1; copy <= 1; ++copy) {
    const double shift = copy * double{atlas::mercator::kTileSize};
    const auto project = [&](const QPointF& p) {
      return QPointF((p.x() + shift) * scale - left, p.y() * scale - top);
    };
    for (const Shape& shape : shapes.land) {
      if (!shape.bounds.translated(shift, 0).intersects(view0)) continue;
      QPolygonF polygon;
      polygon.reserve(static_cast<qsizetype>(shape.points.size()));
      for (const QPointF& p : shape.points) polygon << project(p);
      // A polygon is projected whole unless it reaches more than kFarOut beyond the margin; then
      // it is cut to the margin itself.
      if (!far.contains(polygon.boundingRect())) polygon = clip_polygon(polygon, near);
      if (!polygon.isEmpty()) land.addPolygon(polygon);
    }
    for (const Shape& shape : shapes.borders) {
      if (!shape.bounds.translated(shift, 0).intersects(view0)) continue;
      // Each segment is clipped and added by itself, since a border line may leave the view and
      // come back.
      for (std::size_t i = 1; i < shape.points.size(); ++i) {
        QPointF a = project(shape.points[i - 1]);
        QPointF b = project(shape.points[i]);
        if (!clip_line(a, b, near)) continue;
        lines.moveTo(a);
        lines.lineTo(b);
      }
    }
  }
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(0x8f, 0xa9, 0xb5), 1));
  painter.setBrush(QColor(0xf2, 0xef, 0xe9));
  painter.drawPath(land);
  painter.setPen(QPen(QColor(0xb0, 0x9c, 0xb0), 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(lines);
  return image;
}

void MapWidget::delete_all_markers() { set_markers(std::vector<Marker>()); }

// Copies the whole vector, because the layout worker may be reading the current one. For many
// markers, set_markers gets by with one new vector.
void MapWidget::set_marker(double lat, double lon, const QString& text) {
  if (!engine::on_globe(lat, lon)) return;  // nowhere to draw it
  auto more = std::make_shared<std::vector<Marker>>(*markers_);
  more->push_back({lat, lon, text});
  markers_ = std::move(more);
  update();
}

void MapWidget::set_markers(std::vector<Marker> markers) {
  std::erase_if(markers, [](const Marker& m) { return !engine::on_globe(m.lat, m.lon); });
  atlas::dispose_off_thread(
      std::exchange(markers_, std::make_shared<const std::vector<Marker>>(std::move(markers))));
  update();
}

// Shares the caller's vector when every marker is on the globe and makes a filtered copy
// otherwise. Null becomes an empty vector, as other methods dereference markers_ without a check.
void MapWidget::set_markers(MapMarkers markers) {
  if (!markers) markers = std::make_shared<const std::vector<Marker>>();
  if (std::any_of(markers->begin(), markers->end(),
                  [](const Marker& m) { return !engine::on_globe(m.lat, m.lon); })) {
    set_markers(std::vector<Marker>(*markers));
    return;
  }
  atlas::dispose_off_thread(std::exchange(markers_, std::move(markers)));
  update();
}

void MapWidget::fit_bounding_box(double north, double west, double south, double east) {
  if (!engine::on_globe(north, west) || !engine::on_globe(south, east)) return;
  // Before the widget has been shown or resized, its size says nothing about the final one, and
  // the zoom depends on it. The box is kept, a later one replacing it, and resizeEvent tries
  // again.
  if (!testAttribute(Qt::WA_WState_Visible) && !testAttribute(Qt::WA_Resized)) {
    pending_fit_ = {north, west, south, east};
    return;
  }
  pending_fit_.reset();
  zoom_ = atlas::mercator::zoom_to_fit(north, west, south, east, width(), height(), max_zoom_);
  const atlas::mercator::Point nw = atlas::mercator::to_world(north, west, zoom_);
  const atlas::mercator::Point se = atlas::mercator::to_world(south, east, zoom_);
  centre_x_ = (nw.x + se.x) / 2;
  centre_y_ = (nw.y + se.y) / 2;
  clamp_centre();
  request_visible_tiles();
  update();
}

void MapWidget::set_position(double lat, double lon) {
  if (!engine::on_globe(lat, lon)) return;
  // A waiting fit would otherwise move the map away at the next resize.
  pending_fit_.reset();
  const atlas::mercator::Point at = atlas::mercator::to_world(lat, lon, zoom_);
  centre_x_ = at.x;
  centre_y_ = at.y;
  clamp_centre();
  request_visible_tiles();
  update();
}

void MapWidget::set_zoom(int zoom) {
  zoom_about(std::clamp(zoom, 0, max_zoom_), QPointF(width() / 2.0, height() / 2.0));
}

double MapWidget::centre_lat() const { return atlas::mercator::latitude_of(centre_y_, zoom_); }
double MapWidget::centre_lon() const {
  const double size = atlas::mercator::world_size(zoom_);
  return atlas::mercator::longitude_of(std::fmod(std::fmod(centre_x_, size) + size, size), zoom_);
}

void MapWidget::zoom_about(int new_zoom, QPointF pointer) {
  // The world point under the pointer stays under it.
  const double scale = std::ldexp(1.0, new_zoom - zoom_);
  const double dx = pointer.x() - width() / 2.0;
  const double dy = pointer.y() - height() / 2.0;
  centre_x_ = (centre_x_ + dx) * scale - dx;
  centre_y_ = (centre_y_ + dy) * scale - dy;
  zoom_ = new_zoom;
  clamp_centre();
  request_visible_tiles();
  update();
}

void MapWidget::clamp_centre() {
  // fmod keeps the sign, so size is added and fmod taken again: with a size of 1024, -24 becomes
  // 1000 and 1030 becomes 6.
  const double size = atlas::mercator::world_size(zoom_);
  const double half = height() / 2.0;
  // East-west the world repeats: the centre is kept in the first copy, so
  // that no arithmetic on it leaves the range of the tile numbers.
  centre_x_ = std::isfinite(centre_x_) ? std::fmod(std::fmod(centre_x_, size) + size, size) : 0;
  if (!std::isfinite(centre_y_)) centre_y_ = size / 2;
  // North-south the view stays inside the world: with a size of 1024 and a height of 600 the
  // centre lies between 300 and 724. A world no taller than the widget is centred, which also
  // keeps the lower bound of the clamp from passing the upper.
  centre_y_ = size <= height() ? size / 2 : std::clamp(centre_y_, half, size - half);
}

// Columns are not wrapped here: they may be negative or run past the last one, so that callers can
// place a tile by its column and wrap it just for the key. Rows are cut to those that exist, as
// the world does not repeat north-south.
MapWidget::View MapWidget::visible_tiles() const {
  View view;
  view.left = centre_x_ - width() / 2.0;
  view.top = centre_y_ - height() / 2.0;
  // The centre stays within the world, so these fit an int; the clamp keeps
  // a conversion defined whatever happens.
  const auto tile = [](double pixels) {
    return static_cast<int>(std::clamp(std::floor(pixels / atlas::mercator::kTileSize), -1e9, 1e9));
  };
  view.first_x = tile(view.left);
  view.last_x =
      std::min(tile(view.left + width()), view.first_x + width() / atlas::mercator::kTileSize + 1);
  view.first_y = std::max(0, tile(view.top));
  view.last_y = std::min((1 << zoom_) - 1, tile(view.top + height()));
  return view;
}

// Sorts the visible tiles by what they need: nothing if in memory or in flight, a look-up in the
// cache, a wait after a failure, or a network request. It runs after each change of the view and
// when the cache lacks a tile or the retry timer fires, and a tile in flight is not asked for
// twice.
void MapWidget::request_visible_tiles() {
  if (template_.isEmpty()) return;
  const int count = 1 << zoom_;
  const View view = visible_tiles();
  const int first_x = view.first_x, last_x = view.last_x;
  const int first_y = view.first_y, last_y = view.last_y;
  struct Wanted {
    TileKey key;
    double distance;
  };
  std::vector<Wanted> wanted;
  std::vector<Wanted> from_cache;
  QSet<TileKey> visible;
  const auto now = std::chrono::steady_clock::now();
  bool waiting_for_retry = false;
  for (int y = first_y; y <= last_y; ++y) {
    // At low zoom the widget can be wider than the world; count columns cover each tile once.
    for (int column = first_x; column <= last_x && column - first_x < count; ++column) {
      const TileKey key = key_of(wrap(column, count), y, zoom_);
      if (visible.contains(key)) continue;
      visible.insert(key);
      if (tiles_.contains(key) || in_flight_.contains(key)) continue;
      const double cx = (column + 0.5) * atlas::mercator::kTileSize - centre_x_;
      const double cy = (y + 0.5) * atlas::mercator::kTileSize - centre_y_;
      if (cache_ && !not_cached_.contains(key)) {
        from_cache.push_back({key, cx * cx + cy * cy});
        continue;
      }
      if (const auto failed = failed_at_.constFind(key); failed != failed_at_.cend()) {
        // A recent failure is left alone until retry_after_ has passed, so a server that is down
        // is not asked at each move of the map.
        if (now - *failed < retry_after_) {
          waiting_for_retry = true;
          continue;
        }
      }
      wanted.push_back({key, cx * cx + cy * cy});
    }
  }
  const auto nearest_first = [](const Wanted& a, const Wanted& b) {
    return a.distance < b.distance;
  };
  std::sort(wanted.begin(), wanted.end(), nearest_first);
  if (cache_) {
    // The cache is asked first, on its thread; what it lacks comes back
    // here and goes to the network.
    std::sort(from_cache.begin(), from_cache.end(), nearest_first);
    std::vector<atlas::TileStore::Wanted> look_ups;
    looking_up_.clear();
    for (const Wanted& tile : from_cache) {
      const TilePlace place = place_of(tile.key);
      look_ups.push_back(
          {tile.key, place.zoom, place.x, place.y, templates_.at(place.style).toStdString()});
      looking_up_.insert(tile.key);
    }
    cache_->look_up(std::move(look_ups));
  }
  // Replaced, not extended: tiles queued for an earlier view and not yet sent drop out.
  wanted_.clear();
  for (const Wanted& tile : wanted) wanted_.push_back(tile.key);
  // Tiles that left the view are no longer wanted.
  for (auto it = in_flight_.begin(); it != in_flight_.end();) {
    if (visible.contains(it.key())) {
      ++it;
      continue;
    }
    QNetworkReply* reply = it.value();
    // Erased and disconnected before abort(), whose finished signal would otherwise reach
    // tile_arrived and change in_flight_ under this loop. As tile_arrived does not run for this
    // reply, deleteLater is called here.
    it = in_flight_.erase(it);
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
  }
  // Memory: tiles out of view go once many are held.
  if (tiles_.size() > 512) {
    for (auto it = tiles_.begin(); it != tiles_.end();) {
      it = visible.contains(it.key()) ? std::next(it) : tiles_.erase(it);
    }
  }
  // A running timer is left to run; restarting it at each call would put off the retry for as long
  // as the map is dragged.
  if (waiting_for_retry && !retry_timer_->isActive()) retry_timer_->start();
  start_requests();
}

// The timer and the age test in request_visible_tiles share one wait, so that failures come due
// about when the timer fires.
void MapWidget::set_retry_after(std::chrono::milliseconds wait) {
  retry_after_ = wait;
  retry_timer_->setInterval(wait);
}

void MapWidget::start_requests() {
  while (in_flight_.size() < kMaxInFlight && !wanted_.empty()) {
    const TileKey key = wanted_.front();
    wanted_.pop_front();
    const TilePlace place = place_of(key);
    QNetworkRequest request{QUrl(tile_url(place.x, place.y, place.zoom))};
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Tarnlow"));
    request.setTransferTimeout(15000);
    if (request_setup_) request_setup_(request);
    QNetworkReply* reply = network_->get(request);
    in_flight_.insert(key, reply);
    connect(reply, &QNetworkReply::finished, this,
            [this, key, reply] { tile_arrived(key, reply); });
  }
}

void MapWidget::tile_arrived(TileKey key, QNetworkReply* reply) {
  reply->deleteLater();
  // A reply that is no longer the one registered for the key is ignored.
  if (in_flight_.value(key) != reply) return;
  in_flight_.remove(key);
  QImage image;
  QByteArray bytes;
  if (reply->error() == QNetworkReply::NoError) {
    bytes = reply->readAll();
    image.loadFromData(bytes);
  }
  // Stored once it has decoded, so an error page sent with a success status does not enter the
  // cache; it counts as a failure below.
  if (!image.isNull() && cache_) {
    const TilePlace place = place_of(key);
    cache_->keep({place.zoom, place.x, place.y, templates_.at(place.style).toStdString(),
                  bytes.toStdString()});
  }
  if (image.isNull()) {
    failed_at_.insert(key, std::chrono::steady_clock::now());
    if (!retry_timer_->isActive()) retry_timer_->start();
  } else {
    failed_at_.remove(key);
    tiles_.insert(key, image);
    update();
  }
  start_requests();
}

void MapWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Water under the basemap's land; a plain gray without a basemap.
  painter.fillRect(rect(),
                   basemap_->land.empty() ? QColor(0xe5, 0xe3, 0xdf) : QColor(0xaa, 0xd3, 0xdf));
  draw_layers(painter);
  const int count = 1 << zoom_;
  const View view = visible_tiles();
  const double left = view.left;
  const double top = view.top;
  const int first_x = view.first_x, last_x = view.last_x;
  const int first_y = view.first_y, last_y = view.last_y;
  for (int y = first_y; y <= last_y; ++y) {
    for (int column = first_x; column <= last_x; ++column) {
      const auto tile = tiles_.constFind(key_of(wrap(column, count), y, zoom_));
      // A missing tile leaves the basemap visible in its place.
      if (tile == tiles_.cend()) continue;
      const QRectF target(column * atlas::mercator::kTileSize - left,
                          y * atlas::mercator::kTileSize - top, atlas::mercator::kTileSize,
                          atlas::mercator::kTileSize);
      painter.drawImage(target, *tile);
    }
  }
  draw_marker_layer(painter);
}

namespace {

// The pin, drawn once: a marker costs one small image copy a frame.
const QPixmap& pin_image() {
  // Made at the first call, as a QPixmap cannot be created before the application object exists.
  static const QPixmap pin = [] {
    QPixmap image(20, 26);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF tip(10, 24);
    QPainterPath path;
    path.moveTo(tip);
    path.cubicTo(tip + QPointF(-9, -12), tip + QPointF(-7, -22), tip + QPointF(0, -22));
    path.cubicTo(tip + QPointF(7, -22), tip + QPointF(9, -12), tip);
    painter.setPen(QPen(Qt::white, 1.5));
    painter.setBrush(QColor(0xd3, 0x2f, 0x2f));
    painter.drawPath(path);
    painter.setBrush(Qt::white);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(tip + QPointF(0, -15), 3, 3);
    return image;
  }();
  return pin;
}

}  // namespace

MarkerView MapWidget::current_view() const {
  return {zoom_, centre_x_ - width() / 2.0, centre_y_ - height() / 2.0, width(), height()};
}

// Lays out on the calling thread, apart from the worker. Each entry points into *markers_, so the
// result holds until the markers are replaced.
std::vector<MapWidget::Shown> MapWidget::layout_markers() const {
  const MarkerIndex index(markers_);
  std::vector<Shown> shown;
  for (const ShownMarker& item : lay_out_markers(index, current_view(), font(), kMaxPins)) {
    shown.push_back({item.pin, item.label, &(*markers_)[item.marker]});
  }
  return shown;
}

// Markers and basemap are compared by pointer, which is enough because a change installs a new
// object.
bool MapWidget::markers_laid_out() const {
  const bool nothing = markers_->empty() && basemap_->land.empty();
  return nothing || (layout_ && layout_->markers == markers_ && layout_->view == current_view() &&
                     layout_basemap_ == basemap_);
}

// How far the finished drawing has to move to fit the current view; layout_ must be set and have
// the same zoom. With a world of 1024, a left edge going from 1000 to 4 across the seam gives 996,
// and one world less gives -28.
QPoint MapWidget::layer_shift() const {
  const MarkerView view = current_view();
  const double size = atlas::mercator::world_size(zoom_);
  double dx = layout_->view.left - view.left;
  dx -= size * std::round(dx / size);  // the centre wraps round the world
  return {static_cast<int>(std::lround(dx)),
          static_cast<int>(std::lround(layout_->view.top - view.top))};
}

void MapWidget::draw_layers(QPainter& painter) {
  if (markers_->empty() && basemap_->land.empty()) return;
  const MarkerView view = current_view();
  // A new view, basemap or markers: drawn on the layout thread, while this
  // frame shows the last drawing moved with the view.
  if (!layout_asked_ || layout_asked_->first != markers_ || !(layout_asked_->second == view) ||
      asked_basemap_ != basemap_) {
    if (!layout_worker_) {
      layout_worker_ = std::make_unique<MarkerLayoutWorker>(
          font(), [post = post_.get(), this](MarkerLayoutWorker::Result result) {
            (*post)([this, result = std::move(result)]() mutable {
              if (layout_) atlas::dispose_off_thread(std::move(layout_->markers));
              layout_ = std::move(result);
              layout_basemap_ = drawn_basemap_pending_;
              update();
            });
          });
    }
    if (layout_asked_) atlas::dispose_off_thread(std::move(layout_asked_->first));
    // Noted before the worker answers, so that repaints of an unchanged view do not ask again.
    layout_asked_.emplace(markers_, view);
    asked_basemap_ = basemap_;
    drawn_basemap_pending_ = basemap_;
    layout_worker_->lay_out(markers_, view, [shapes = basemap_](const MarkerView& at) {
      return draw_basemap(*shapes, at);
    });
  }
  // A drawing for another zoom has the wrong scale, which a shift cannot make up for.
  if (!layout_ || layout_->view.zoom != view.zoom) return;
  if (!layout_->background.isNull()) painter.drawImage(layer_shift(), layout_->background);
}

void MapWidget::draw_marker_layer(QPainter& painter) {
  // Stricter than draw_layers: pins of replaced markers are not shown, whereas the old background
  // stays until the new one is there.
  if (!layout_ || layout_->markers != markers_ || layout_->view.zoom != zoom_) return;
  const QPoint shift = layer_shift();
  const QPixmap& pin = pin_image();
  painter.setRenderHint(QPainter::Antialiasing, false);
  for (const ShownMarker& item : layout_->shown)
    painter.drawPixmap(item.pin.topLeft() + shift, pin);
  // A second pass, so that no pin covers a label.
  for (const ShownMarker& item : layout_->shown) {
    if (item.label.isEmpty()) continue;
    const QRect label = item.label.translated(shift);
    painter.setPen(QColor(0x55, 0x55, 0x55));
    painter.setBrush(QColor(255, 255, 255, 235));
    painter.drawRect(label);
    painter.setPen(Qt::black);
    painter.drawText(label, Qt::AlignCenter, (*layout_->markers)[item.marker].text);
  }
}

void MapWidget::resizeEvent(QResizeEvent*) {
  if (pending_fit_) {
    const auto [north, west, south, east] = *pending_fit_;
    fit_bounding_box(north, west, south, east);
    return;
  }
  clamp_centre();
  request_visible_tiles();
}

void MapWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  dragging_ = true;
  drag_from_ = event->position().toPoint();
  setCursor(Qt::ClosedHandCursor);
}

void MapWidget::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return;
  const QPoint now = event->position().toPoint();
  // The centre moves against the pointer, so the map follows it. drag_from_ moves along, which
  // makes each step relative to the last event.
  centre_x_ -= now.x() - drag_from_.x();
  centre_y_ -= now.y() - drag_from_.y();
  drag_from_ = now;
  clamp_centre();
  request_visible_tiles();
  update();
}

void MapWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  dragging_ = false;
  unsetCursor();
}

void MapWidget::wheelEvent(QWheelEvent* event) {
  // angleDelta counts eighths of a degree, and a common wheel notch is 15 degrees, or 120. Turning
  // away from the user zooms in; less than a notch gives 0.
  const int notches = event->angleDelta().y() / 120;
  if (notches == 0) return;
  zoom_about(std::clamp(zoom_ + notches, 0, max_zoom_), event->position());
  event->accept();
}

}  // namespace tarnlow::ui
