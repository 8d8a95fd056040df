// The Atlas page: where the photos were taken, from a scan of the
// destinations on a thread of its own, on a slippy map.
//
// Runs on the user-interface thread; the scan posts back through the
// window's guard.
#pragma once

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <stop_token>

#include "atlas/coordinates_cache.h"
#include "atlas/marker_clusters.h"
#include "platform/background_thread.h"
#include "settings/settings_manager.h"
#include "ui/marker_layout.h"
#include "ui/theme.h"
#include "ui/ui_post.h"

class QLabel;
class QPushButton;

namespace tarnlow::ui {

class MapWidget;

class AtlasPage : public QWidget {
 public:
  // post: the window's guard, through which the scan reaches this page.
  AtlasPage(settings::SettingsManager& settings, std::shared_ptr<UiPost> post,
            QWidget* parent = nullptr);
  // Asks the scan to stop and waits for it.
  ~AtlasPage() override;

  // Makes the widgets, showing the state and plot so far: the window calls
  // it when the tab is first shown.
  void build();
  // The palette's colours for the status.
  void set_palette(const Palette& palette);

  // Switches between the road map and the hybrid satellite tiles.
  void toggle_map_style();
  // Starts a scan of the destinations' photos on a thread of its own; asked
  // while one runs, it runs once after it (several asks fold into one).
  void load_atlas_markers();
  // A scan under way ends at its next file (the window is closing).
  void request_stop() { atlas_thread_.request_stop(); }
  // The markers of the cache, on the map (when the page is made) and in the
  // status; the refresh button enabled again.
  void _plot_markers(const atlas::CoordinatesCache& cache);
  // The same with the markers already gathered (the scan gathers them on
  // its own thread, so that a large library does not hold the window up).
  // markers: the plot's markers for the map, made on the scan's thread;
  // null: made here.
  void apply_atlas_plot(atlas::MarkerPlot plot, MapMarkers markers = nullptr);
  bool atlas_scan_running() const noexcept { return atlas_scanning_; }
  // The tile server's URL template of a style.
  QString tile_template(bool satellite) const;
  // Test seam: the tile server's scheme and host (a value of the build
  // otherwise), before the page is made.
  void set_tile_host(const QString& host) { tile_host_ = host; }

  // Made when the tab is first shown.
  QPushButton* btn_refresh_map = nullptr;
  QPushButton* btn_map_style = nullptr;
  QLabel* lbl_atlas_status = nullptr;
  MapWidget* map_widget = nullptr;
  bool is_satellite = false;

 private:
  // The scan's thread body, and its end on the user-interface thread.
  void load_atlas_markers_thread(std::stop_token stop);
  void atlas_scan_ended();
  // The status (kept, and shown once the page is made) and the refresh
  // button's state.
  void set_atlas_status(const QString& text, const QString& colour);
  void show_atlas_state();
  void show_atlas_plot();

  settings::SettingsManager& settings_;
  std::shared_ptr<UiPost> post_;
  bool dark_ = false;
  // The scan: whether one runs, whether another was asked for meanwhile;
  // the status and the plot the page shows.
  bool atlas_scanning_ = false;
  bool atlas_scan_again_ = false;
  QString atlas_status_text_;
  QString atlas_status_colour_;
  std::optional<atlas::MarkerPlot> atlas_plot_;
  MapMarkers atlas_markers_;  // the plot's, for the map
  QString tile_host_ = QStringLiteral(TARNLOW_TILE_HOST);
  // Last: stopped and joined first, before what it uses goes.
  platform::BackgroundThread atlas_thread_;
};

}  // namespace tarnlow::ui
