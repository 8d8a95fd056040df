// Where the map's markers go in a view: pins and labels laid out for one
// view at a time, from an index of the markers by place, so that a view
// costs what it shows, not what the map holds. Without widgets: laid out on
// a thread of its own (MarkerLayoutWorker), painted by the map.
#pragma once

#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "atlas/place_grid.h"
#include "base/mutex.h"
#include "platform/background_thread.h"

namespace tarnlow::ui {

struct MapMarker {
  double lat = 0;
  double lon = 0;
  QString text;
};
using MapMarkers = std::shared_ptr<const std::vector<MapMarker>>;

// The markers by place (atlas::PlaceGrid). Immutable once built.
class MarkerIndex {
 public:
  explicit MarkerIndex(MapMarkers markers);
  const MapMarkers& markers() const noexcept { return markers_; }
  // Each marker whose world position at zoom 0 (256 pixels wide) lies in
  // [x0, x1) x [y0, y1), clipped to the world: f(index, x, y).
  template <typename F>
  void for_each_in(double x0, double y0, double x1, double y1, F&& f) const {
    grid_.for_each_in(x0, y0, x1, y1, std::forward<F>(f));
  }
  // At least the number of markers for_each_in would give, without
  // visiting them.
  std::size_t count_near(double x0, double y0, double x1, double y1) const {
    return grid_.count_near(x0, y0, x1, y1);
  }

 private:
  MapMarkers markers_;
  atlas::PlaceGrid grid_;
};

// A view: its zoom, its top-left corner in world pixels at that zoom, its
// size.
struct MarkerView {
  int zoom = 0;
  double left = 0, top = 0;
  int width = 0, height = 0;
  bool operator==(const MarkerView&) const = default;
};

// A pin (the rectangle it covers, in view pixels), the label above it or an
// empty rectangle, and the marker it stands for.
struct ShownMarker {
  QRect pin;
  QRect label;
  std::size_t marker = 0;
};

// Every marker in and near the view gets a pin, except one on a pin already
// shown; where more than max_pins would be drawn, markers close together
// share one pin (the first marker's), on a grid of screen cells as fine as
// keeps them within it. Labels are placed in marker order, each unless it
// would cover a pin or a label already placed.
std::vector<ShownMarker> lay_out_markers(const MarkerIndex& index, const MarkerView& view,
                                         const QFont& font, std::size_t max_pins = 4000);

// Draws what a map shows besides its tiles, on a thread of its own, view by
// view: the background (drawn by the function asked with, into an image of
// the view's size) and the markers laid out. The newest view asked for
// wins; the markers' index is built there when the markers change. done
// runs on that thread (post it on).
class MarkerLayoutWorker {
 public:
  using Background = std::function<QImage(const MarkerView& view)>;
  struct Result {
    MarkerView view;
    MapMarkers markers;
    std::vector<ShownMarker> shown;
    QImage background;
  };
  MarkerLayoutWorker(QFont font, std::function<void(Result)> done);
  ~MarkerLayoutWorker();
  MarkerLayoutWorker(const MarkerLayoutWorker&) = delete;
  MarkerLayoutWorker& operator=(const MarkerLayoutWorker&) = delete;

  void lay_out(MapMarkers markers, MarkerView view, Background background);

 private:
  void run(const std::stop_token& stop);

  QFont font_;
  std::function<void(Result)> done_;
  Mutex mutex_;
  std::condition_variable_any changed_;
  struct Asked {
    MapMarkers markers;
    MarkerView view;
    Background background;
  };
  std::optional<Asked> asked_ ABSL_GUARDED_BY(mutex_);
  // Last: stopped and joined first, before what it uses goes.
  platform::BackgroundThread thread_;
};

}  // namespace tarnlow::ui
