// The Atlas page: where the photos were taken, from a scan of the
// destinations, on a slippy map.
#include "ui/atlas_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>
#include <memory>
#include <system_error>

#include "atlas/atlas_scan.h"
#include "atlas/basemap.h"
#include "atlas/dispose.h"
#include "base/app_paths.h"
#include "base/file_io.h"
#include "engine/transfer_report.h"
#include "log/log.h"
#include "ui/map_widget.h"
#include "ui/status_text.h"

namespace tarnlow::ui {
namespace {

// The clusters as the map's markers, each labelled.
MapMarkers markers_of(const atlas::MarkerPlot& plot) {
  auto markers = std::make_shared<std::vector<MapMarker>>();
  // One marker per cluster, in the clusters' order. The vector is shared, so the page can keep it
  // in atlas_markers_ and hand the map the same pointer.
  markers->reserve(plot.clusters.size());
  for (const atlas::MarkerCluster& cluster : plot.clusters) {
    markers->push_back(
        {cluster.position.lat, cluster.position.lon, QString::fromStdString(cluster.label())});
  }
  return markers;
}

// The offline basemap from the resource folder; a missing or damaged file
// leaves the map without it, with one error line.
void load_basemap(MapWidget& map) {
  std::string land, countries;
  const Status read_land = read_whole_file(resource_path("assets/basemap/land-50m.json"), &land);
  const Status read_countries =
      read_whole_file(resource_path("assets/basemap/countries-50m.json"), &countries);
  // Both files are needed: if either cannot be read, no basemap is set. When both fail, the land
  // file's message is the one logged.
  if (!read_land.is_ok() || !read_countries.is_ok()) {
    log::root().error("Offline basemap unavailable: {}",
                      read_land.is_ok() ? read_countries.message() : read_land.message());
    return;
  }
  atlas::Basemap basemap;
  // The basemap is handed to the map only after a good status, so a partly decoded one does not
  // reach it.
  if (const Status decoded = atlas::decode_basemap(land, countries, &basemap); !decoded.is_ok()) {
    log::root().error("Offline basemap unavailable: {}", decoded.message());
    return;
  }
  map.set_basemap(std::move(basemap));
}

}  // namespace

AtlasPage::AtlasPage(settings::SettingsManager& settings, std::shared_ptr<UiPost> post,
                     QWidget* parent)
    : QWidget(parent), settings_(settings), post_(std::move(post)) {}

AtlasPage::~AtlasPage() = default;  // the thread, last declared, goes first

QString AtlasPage::tile_template(bool satellite) const {
  return tile_host_ + (satellite ? QStringLiteral("/vt/lyrs=y&hl=en&x={x}&y={y}&z={z}&s=Ga")
                                 : QStringLiteral("/vt/lyrs=m&hl=en&x={x}&y={y}&z={z}&s=Ga"));
}

// May run before build(): dark_ is then just remembered, and the status calls made later pass it
// on. Once the label exists it is restyled at once.
void AtlasPage::set_palette(const Palette& palette) {
  dark_ = palette.dark;
  if (lbl_atlas_status != nullptr) restyle_status(lbl_atlas_status, dark_);
}

// A scan may start or even end before this runs. Its status, plot and markers wait in members,
// because the methods that show them skip null widgets, and the last two calls here put them on
// the new widgets.
void AtlasPage::build() {
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);
  auto* toolbar = new QHBoxLayout;
  toolbar->setContentsMargins(10, 10, 10, 5);
  toolbar->setSpacing(0);
  btn_refresh_map = new QPushButton(QStringLiteral("Refresh Map (Scan Photos)"), this);
  btn_refresh_map->setProperty("role", QStringLiteral("Action"));
  // The caption names the view a click leads to, not the one on show: with is_satellite false it
  // reads "Satellite View". toggle_map_style() keeps the same rule.
  btn_map_style = new QPushButton(
      is_satellite ? QStringLiteral("Standard View") : QStringLiteral("Satellite View"), this);
  lbl_atlas_status = new QLabel(this);
  toolbar->addWidget(btn_refresh_map);
  toolbar->addSpacing(10);
  toolbar->addWidget(btn_map_style);
  toolbar->addSpacing(10);
  toolbar->addWidget(lbl_atlas_status);
  toolbar->addStretch(1);
  page->addLayout(toolbar);

  auto* map_box = new QVBoxLayout;
  map_box->setContentsMargins(5, 5, 5, 5);
  // The map keeps its tiles in the user's cache folder (a report folder on
  // a network share would not do for SQLite's write-ahead log).
  map_widget = new MapWidget(this);
  map_widget->setObjectName(QStringLiteral("map_widget"));
  map_widget->set_tile_cache(user_cache_dir() / "map_cache.db");
  map_widget->set_tile_server(tile_template(is_satellite), 22);
  load_basemap(*map_widget);
  map_box->addWidget(map_widget);
  // The stretch of 1 gives the map all the spare height, while the toolbar keeps its own.
  page->addLayout(map_box, 1);

  connect(btn_refresh_map, &QPushButton::clicked, this, &AtlasPage::load_atlas_markers);
  connect(btn_map_style, &QPushButton::clicked, this, &AtlasPage::toggle_map_style);
  show_atlas_state();
  show_atlas_plot();
}

// Works without the widgets too: the flag flips, and build() later takes both the caption and the
// tile template from it.
void AtlasPage::toggle_map_style() {
  is_satellite = !is_satellite;
  if (btn_map_style != nullptr) {
    btn_map_style->setText(is_satellite ? QStringLiteral("Standard View")
                                        : QStringLiteral("Satellite View"));
  }
  if (map_widget != nullptr) map_widget->set_tile_server(tile_template(is_satellite), 22);
}

void AtlasPage::load_atlas_markers() {
  // The scan flags are read and written on the user-interface thread alone, the worker reaching
  // them through posted closures, so they need no lock.
  if (atlas_scanning_) {
    atlas_scan_again_ = true;  // runs once when this one ends
    return;
  }
  // Set before show_atlas_state(), which disables the refresh button from this flag.
  atlas_scanning_ = true;
  set_atlas_status(QStringLiteral("Scanning for photos..."), QStringLiteral("blue"));
  show_atlas_state();
  // The last one has posted its end: it is moments from its end.
  atlas_thread_.finish(platform::BackgroundThread::kForever);
  atlas_thread_.start([this](std::stop_token stop) { load_atlas_markers_thread(stop); });
}

// Runs on the scan's thread, so members that the page changes are touched only inside posted
// closures. Success and failure both end by posting atlas_scan_ended(), without which the button
// would stay disabled and later asks would only set the repeat flag. A stop posts no end.
void AtlasPage::load_atlas_markers_thread(std::stop_token stop) {
  const auto failed = [this](const std::string& why) {
    log::root().error("Atlas thread error: {}", why);
    (*post_)([this] {
      set_atlas_status(QStringLiteral("Error loading Atlas"), QStringLiteral("red"));
      atlas_scan_ended();
    });
  };
  try {
    std::vector<bool> found;
    atlas::CoordinatesCache cache;
    const Status scanned = atlas::scan_atlas_photos(
        settings_,
        [this](std::int64_t count) {
          // The text is made on this thread and copied into the closure, but the colour is read
          // when the closure runs, on the user-interface thread. A count of 300 gives "Scanned 300
          // photos..." in the blue set at the start.
          const QString text = QStringLiteral("Scanned %1 photos...").arg(count);
          (*post_)([this, text] { set_atlas_status(text, atlas_status_colour_); });
        },
        &cache, stop, &found);
    // Tested before the status, so that a scan cut short is neither reported as an error nor
    // plotted from an incomplete cache.
    if (stop.stop_requested()) return;  // the window is closing
    if (!scanned.is_ok()) return failed(scanned.message());
    // Photos deleted since they were cached are not shown.
    auto plot = std::make_shared<atlas::MarkerPlot>(atlas::plot_markers(cache, &found));
    MapMarkers markers = markers_of(*plot);
    (*post_)([this, plot, markers = std::move(markers)]() mutable {
      // The plot is applied before the scan is ended, since the end may start the next scan at
      // once, and the green result would then overwrite its "Scanning for photos..." text. Both
      // values are moved out of the closure, which therefore can deliver them only once.
      apply_atlas_plot(std::move(*plot), std::move(markers));
      atlas_scan_ended();
    });
  } catch (const std::exception& error) {  // out of memory
    failed(error.what());
  }
}

void AtlasPage::atlas_scan_ended() {
  // Must be cleared before load_atlas_markers() is called below, which would otherwise only set
  // the repeat flag again and start nothing. Three asks during one scan leave a single flag, and
  // so one further scan.
  atlas_scanning_ = false;
  show_atlas_state();
  if (atlas_scan_again_) {
    atlas_scan_again_ = false;
    load_atlas_markers();
  }
}

// No list of found photos is passed here, unlike after a scan, and the markers are built on the
// calling thread.
void AtlasPage::_plot_markers(const atlas::CoordinatesCache& cache) {
  apply_atlas_plot(atlas::plot_markers(cache));
}

void AtlasPage::apply_atlas_plot(atlas::MarkerPlot plot, MapMarkers markers) {
  // The last plot may hold millions of places: freed elsewhere.
  atlas::dispose_off_thread(std::move(atlas_markers_));
  if (atlas_plot_)
    atlas::dispose_off_thread(std::make_shared<const atlas::MarkerPlot>(std::move(*atlas_plot_)));
  // Has to come before the next line: markers_of() reads the plot, which is then moved away.
  atlas_markers_ = markers ? std::move(markers) : markers_of(plot);
  atlas_plot_ = std::move(plot);
  show_atlas_plot();
  // The counts come from the stored plot, as the parameter has been moved from: 3 clusters holding
  // 120 photos read "Plotted 3 marker clusters (120 photos)."
  set_atlas_status(QStringLiteral("Plotted %1 marker clusters (%2 photos).")
                       .arg(atlas_plot_->clusters.size())
                       .arg(atlas_plot_->photos),
                   QStringLiteral("green"));
  log::root().info("Atlas map refreshed.");
}

// The text and colour are kept even without a label, so that build() can show them later.
void AtlasPage::set_atlas_status(const QString& text, const QString& colour) {
  atlas_status_text_ = text;
  atlas_status_colour_ = colour;
  if (lbl_atlas_status != nullptr) set_status(lbl_atlas_status, text, colour, dark_);
}

void AtlasPage::show_atlas_state() {
  if (btn_refresh_map != nullptr) btn_refresh_map->setEnabled(!atlas_scanning_);
  // An empty text means no status has been set yet, and the label is left as it is.
  if (lbl_atlas_status != nullptr && !atlas_status_text_.isEmpty()) {
    set_status(lbl_atlas_status, atlas_status_text_, atlas_status_colour_, dark_);
  }
}

void AtlasPage::show_atlas_plot() {
  // Returns when the page is not built or nothing has been plotted. build() and apply_atlas_plot()
  // both call this, so whichever comes second does the showing.
  if (map_widget == nullptr || !atlas_plot_) return;
  map_widget->set_markers(atlas_markers_);
  switch (atlas_plot_->view) {
    case atlas::MarkerPlot::View::kFitBox:
      map_widget->fit_bounding_box(atlas_plot_->north_west.lat, atlas_plot_->north_west.lon,
                                   atlas_plot_->south_east.lat, atlas_plot_->south_east.lon);
      break;
    case atlas::MarkerPlot::View::kCentre:
      map_widget->set_position(atlas_plot_->centre.lat, atlas_plot_->centre.lon);
      map_widget->set_zoom(15);
      break;
    // The new markers are already set above; only the position and zoom stay as the user left
    // them.
    case atlas::MarkerPlot::View::kUnchanged:
      break;
  }
}

}  // namespace tarnlow::ui
