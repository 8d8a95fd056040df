#include "ui/marker_layout.h"

#include <QFontMetrics>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "atlas/web_mercator.h"

namespace tarnlow::ui {
namespace {

constexpr QSize kPin(20, 26);
constexpr QPoint kTip(10, 24);  // the pin's tip, from its top-left corner

std::int64_t cell_key(std::int64_t x, std::int64_t y) { return (x << 32) ^ (y & 0xffffffff); }

// Placed labels, by the cells of a coarse grid they cover, so that a new
// label is checked against its neighbours only.
class LabelGrid {
 public:
  bool overlaps(const QRect& box) const {
    for (const auto cell : cells_of(box)) {
      const auto found = cells_.find(cell);
      if (found == cells_.end()) continue;
      for (const QRect& other : found->second) {
        if (other.intersects(box)) return true;
      }
    }
    return false;
  }
  void add(const QRect& box) {
    for (const auto cell : cells_of(box)) cells_[cell].push_back(box);
  }

 private:
  static constexpr int kCell = 128;
  static std::vector<std::int64_t> cells_of(const QRect& box) {
    std::vector<std::int64_t> cells;
    for (int x = box.left() / kCell; x <= box.right() / kCell; ++x) {
      for (int y = box.top() / kCell; y <= box.bottom() / kCell; ++y)
        cells.push_back(cell_key(x, y));
    }
    return cells;
  }
  std::unordered_map<std::int64_t, std::vector<QRect>> cells_;
};

struct InView {
  std::uint32_t marker;
  QPoint at;  // the pin's tip, in view pixels
};

}  // namespace

namespace {

atlas::PlaceGrid grid_of(const MapMarkers& markers) {
  std::vector<atlas::LatLon> places;
  if (markers) {
    places.reserve(markers->size());
    for (const MapMarker& marker : *markers) places.push_back({marker.lat, marker.lon});
  }
  return atlas::PlaceGrid(places);
}

}  // namespace

MarkerIndex::MarkerIndex(MapMarkers markers)
    : markers_(std::move(markers)), grid_(grid_of(markers_)) {}

std::vector<ShownMarker> lay_out_markers(const MarkerIndex& index, const MarkerView& view,
                                         const QFont& font, std::size_t max_pins) {
  std::vector<ShownMarker> shown;
  if (!index.markers() || index.markers()->empty() || view.width <= 0 || view.height <= 0) {
    return shown;
  }
  const double size = atlas::mercator::world_size(view.zoom);
  const double scale = size / atlas::mercator::kTileSize;
  const QRect area = QRect(0, 0, view.width, view.height).adjusted(-200, -50, 200, 50);
  const double centre_x = view.left + view.width / 2.0;
  // The area in world pixels at zoom 0, and each copy of the world it
  // reaches (a view across the 180th meridian, or wider than the world).
  const double ax0 = (view.left + area.left()) / scale,
               ax1 = (view.left + area.right() + 1) / scale;
  const double ay0 = (view.top + area.top()) / scale, ay1 = (view.top + area.bottom() + 1) / scale;
  // Three copies of the world cover any view; a marker met twice lands on
  // its own pin.
  const int first_copy = static_cast<int>(std::floor(ax0 / 256));
  const int last_copy = std::min(static_cast<int>(std::floor(ax1 / 256)), first_copy + 2);
  std::size_t near = 0;
  for (int copy = first_copy; copy <= last_copy; ++copy) {
    near += index.count_near(ax0 - copy * 256.0, ay0, ax1 - copy * 256.0, ay1);
  }
  // One pin for each pixel while the markers near the view are few; where
  // they are many, one for each cell of a grid with at most max_pins cells
  // over the area, kept in a plain array (a view of millions of places
  // costs one pass over them and no allocation that grows with them).
  int cell = 1;
  if (near > max_pins) {
    const double side = std::sqrt(double{1} * area.width() * area.height() / double(max_pins));
    while (cell < side) cell *= 2;
  }
  const int columns = (area.width() + cell - 1) / cell + 1;
  const int rows = (area.height() + cell - 1) / cell + 1;
  constexpr std::uint32_t kNone = UINT32_MAX;
  std::vector<std::uint32_t> first_in_cell;
  std::unordered_map<std::int64_t, std::uint32_t> first_at_pixel;
  if (cell > 1) first_in_cell.assign(static_cast<std::size_t>(columns * rows), kNone);
  const auto take = [&](std::uint32_t i, double x0, double y0) {
    const double wx = x0 * scale;
    // The copy of the world nearest the view's centre.
    const double x = wx - view.left - size * std::round((wx - centre_x) / size);
    const QPoint at(static_cast<int>(std::lround(x)),
                    static_cast<int>(std::lround(y0 * scale - view.top)));
    if (!area.contains(at)) return;
    if (cell == 1) {
      const auto [slot, added] = first_at_pixel.try_emplace(cell_key(at.x(), at.y()), i);
      if (!added && i < slot->second) slot->second = i;
      return;
    }
    const auto c = static_cast<std::size_t>(((at.y() - area.top()) / cell) * columns +
                                            (at.x() - area.left()) / cell);
    if (i < first_in_cell[c]) first_in_cell[c] = i;
  };
  for (int copy = first_copy; copy <= last_copy; ++copy) {
    index.for_each_in(ax0 - copy * 256.0, ay0, ax1 - copy * 256.0, ay1, take);
  }
  std::vector<InView> pins;
  const auto tip_of = [&](std::uint32_t i) {
    const MapMarker& marker = (*index.markers())[i];
    const atlas::mercator::Point world =
        atlas::mercator::to_world(marker.lat, marker.lon, view.zoom);
    const double x = world.x - view.left - size * std::round((world.x - centre_x) / size);
    return QPoint(static_cast<int>(std::lround(x)),
                  static_cast<int>(std::lround(world.y - view.top)));
  };
  if (cell == 1) {
    pins.reserve(first_at_pixel.size());
    for (const auto& [key, i] : first_at_pixel) pins.push_back({i, tip_of(i)});
  } else {
    for (const std::uint32_t i : first_in_cell) {
      if (i != kNone) pins.push_back({i, tip_of(i)});
    }
  }
  std::sort(pins.begin(), pins.end(),
            [](const InView& a, const InView& b) { return a.marker < b.marker; });
  LabelGrid placed;
  shown.reserve(pins.size());
  for (const InView& pin : pins) {
    shown.push_back({QRect(pin.at - kTip, kPin), QRect(), pin.marker});
    placed.add(shown.back().pin);
  }
  // Where labels crowd, most are left out: an estimate of the size decides,
  // and only a label that may be shown is measured.
  const QFontMetrics metrics(font);
  const int average = metrics.averageCharWidth();
  const int line = metrics.height();
  const QRect frame(0, 0, view.width, view.height);
  for (ShownMarker& item : shown) {
    const QString& text = (*index.markers())[item.marker].text;
    const QPoint tip = item.pin.topLeft() + kTip;
    QRect label(QPoint(0, 0), QSize(average * static_cast<int>(text.size()) + 10, line + 6));
    label.moveCenter(tip - QPoint(0, 30 + label.height() / 2));
    if (!frame.intersects(label) || placed.overlaps(label)) continue;
    label.setSize(metrics.size(Qt::TextSingleLine, text) + QSize(10, 6));
    label.moveCenter(tip - QPoint(0, 30 + label.height() / 2));
    if (placed.overlaps(label)) continue;  // larger than estimated
    placed.add(label);
    item.label = label;
  }
  return shown;
}

MarkerLayoutWorker::MarkerLayoutWorker(QFont font, std::function<void(Result)> done)
    : font_(std::move(font)), done_(std::move(done)) {
  thread_.start([this](std::stop_token stop) { run(stop); });
}

MarkerLayoutWorker::~MarkerLayoutWorker() = default;  // the thread, last declared, goes first

void MarkerLayoutWorker::lay_out(MapMarkers markers, MarkerView view, Background background) {
  {
    const MutexLock lock(mutex_);
    asked_.emplace(Asked{std::move(markers), view, std::move(background)});
  }
  changed_.notify_all();
}

void MarkerLayoutWorker::run(const std::stop_token& stop) {
  std::shared_ptr<const MarkerIndex> index;
  UniqueLock lock(mutex_);
  for (;;) {
    if (!changed_.wait(lock, stop, [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
          return asked_.has_value();
        }))
      return;
    Asked asked = std::move(*asked_);
    asked_.reset();
    lock.unlock();
    if (!index || index->markers() != asked.markers) {
      index = std::make_shared<MarkerIndex>(asked.markers);
    }
    Result result{asked.view, asked.markers, lay_out_markers(*index, asked.view, font_),
                  asked.background ? asked.background(asked.view) : QImage()};
    done_(std::move(result));
    lock.lock();
  }
}

}  // namespace tarnlow::ui
