// Where the map's markers go in a view: pins and labels laid out for one
// view at a time, from an index of the markers by place, so that a view
// costs what it shows, not what the map holds. Without widgets: laid out on
// a thread of its own (MarkerLayoutWorker), painted by the map.
#pragma once

#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "platform/background_thread.h"

namespace tarnlow::ui {

struct MapMarker {
  double lat = 0;
  double lon = 0;
  QString text;
};
using MapMarkers = std::shared_ptr<const std::vector<MapMarker>>;

// The markers by place: a grid over the world at zoom 0, each cell's
// markers together. Immutable once built.
class MarkerIndex {
 public:
  explicit MarkerIndex(MapMarkers markers);
  const MapMarkers& markers() const noexcept { return markers_; }
  // Each marker whose world position at zoom 0 (256 pixels wide) lies in
  // [x0, x1) x [y0, y1), clipped to the world: f(index, x, y).
  template <typename F>
  void for_each_in(double x0, double y0, double x1, double y1, F&& f) const;
  // At least the number of markers for_each_in would give (those of the
  // grid cells the box touches), without visiting them.
  std::size_t count_near(double x0, double y0, double x1, double y1) const;

 private:
  static constexpr int kCells = 1024;  // per side
  MapMarkers markers_;
  std::vector<double> x_, y_;         // by marker
  std::vector<std::uint32_t> start_;  // by cell (row-major), into order_
  std::vector<std::uint32_t> order_;  // marker numbers, cell by cell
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
  std::mutex mutex_;
  std::condition_variable_any changed_;
  struct Asked {
    MapMarkers markers;
    MarkerView view;
    Background background;
  };
  std::optional<Asked> asked_;
  // Last: stopped and joined first, before what it uses goes.
  platform::BackgroundThread thread_;
};

inline std::size_t MarkerIndex::count_near(double x0, double y0, double x1, double y1) const {
  constexpr double kCell = 256.0 / kCells;
  const auto cell = [](double v) {
    return static_cast<int>(std::clamp(v / kCell, 0.0, double{kCells - 1}));
  };
  if (!(x1 > 0 && y1 > 0 && x0 < 256 && y0 < 256)) return 0;
  const int cx0 = cell(x0), cx1 = cell(x1), cy0 = cell(y0), cy1 = cell(y1);
  std::size_t count = 0;
  for (int row = cy0; row <= cy1; ++row) {
    const auto row_start = static_cast<std::size_t>(row * kCells);
    count += start_[row_start + static_cast<std::size_t>(cx1) + 1] -
             start_[row_start + static_cast<std::size_t>(cx0)];
  }
  return count;
}

template <typename F>
void MarkerIndex::for_each_in(double x0, double y0, double x1, double y1, F&& f) const {
  constexpr double kCell = 256.0 / kCells;
  const auto cell = [](double v) {
    return static_cast<int>(std::clamp(v / kCell, 0.0, double{kCells - 1}));
  };
  if (!(x1 > 0 && y1 > 0 && x0 < 256 && y0 < 256)) return;
  const int cx0 = cell(x0), cx1 = cell(x1), cy0 = cell(y0), cy1 = cell(y1);
  for (int row = cy0; row <= cy1; ++row) {
    const auto row_start = static_cast<std::size_t>(row * kCells);
    const std::uint32_t first = start_[row_start + static_cast<std::size_t>(cx0)];
    const std::uint32_t end = start_[row_start + static_cast<std::size_t>(cx1) + 1];
    for (std::uint32_t k = first; k < end; ++k) {
      const std::uint32_t i = order_[k];
      if (x_[i] >= x0 && x_[i] < x1 && y_[i] >= y0 && y_[i] < y1) f(i, x_[i], y_[i]);
    }
  }
}

}  // namespace tarnlow::ui
