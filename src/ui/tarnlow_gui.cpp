#include "ui/tarnlow_gui.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QGridLayout>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <ctime>
#include <filesystem>

#include "base/app_paths.h"
#include "base/os.h"
#include "log/log.h"
#include "settings/stored_drives.h"
#include "tarnlow/version.h"
#include "ui/atlas_page.h"
#include "ui/check_box_style.h"
#include "ui/dashboard_page.h"
#include "ui/reports_page.h"
#include "ui/settings_page.h"
#include "ui/status_tags.h"
#include "ui/update_controller.h"

namespace tarnlow::ui {

const char* const TarnlowGUI::VERSION = kVersion;

namespace {

// The stored drive_metadata, with a record for label (a fresh one when it
// has none).
settings::Json drive_metadata_with(const settings::SettingsManager& settings,
                                   const std::string& label) {
  settings::Json metadata = settings.get("drive_metadata", settings::Json::object());
  if (!metadata.is_object()) metadata = settings::Json::object();
  if (!metadata.contains(label) || !metadata[label].is_object()) {
    metadata[label] = {{"last_synced", "Never"}, {"files", 0}, {"verification", "-"}};
  }
  return metadata;
}

std::string local_minute_now() {
  std::tm tm{};
  if (!local_time(std::time(nullptr), &tm)) return "Never";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
  return text;
}

QFont nunito(int points, bool bold = false) {
  // Asked for by name; where it is not installed Qt shows its substitute.
  QFont font(QStringLiteral("Nunito"), points);
  font.setBold(bold);
  return font;
}

}  // namespace

TarnlowGUI::TarnlowGUI(settings::SettingsManager& settings, QWidget* parent)
    : TarnlowGUI(std::shared_ptr<settings::SettingsManager>(&settings, [](auto*) {}), parent) {}

TarnlowGUI::TarnlowGUI(std::shared_ptr<settings::SettingsManager> settings, QWidget* parent)
    : QMainWindow(parent), settings_owner_(std::move(settings)), settings_(*settings_owner_) {
  set_up_style();
  show_title(std::nullopt);
  resize(800, 600);
  setWindowState(windowState() | Qt::WindowMaximized);
  set_up_frame();
  create_pages();
  add_tabs();
  // The window's set-up ends by laying the stored palette over it; the
  // table views' 30 px rows come with this first apply_theme.
  apply_theme();
  constructed_ = true;
}

void TarnlowGUI::set_up_style() {
  const settings::Json theme = settings_.get("theme", "light");
  var_theme = std::make_shared<QVariant>(
      QString::fromStdString(theme.is_string() ? theme.get<std::string>() : "light"));
  // The flat base style before any widget exists (apply_theme keeps it).
  QApplication::setStyle(new CheckBoxStyle(theme_palette().dark));
  // And the style sheet: set later, it restyles every widget made by then
  // (about 6 ms of the start-up).
  qApp->setStyleSheet(style_sheet(theme_palette(), 30));
}

void TarnlowGUI::set_up_frame() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  setCentralWidget(central);

  setup_header();
  layout->addWidget(header_frame);

  notebook = new QTabWidget(central);
  auto* notebook_box = new QWidget(central);
  auto* notebook_layout = new QVBoxLayout(notebook_box);
  notebook_layout->setContentsMargins(5, 5, 5, 5);
  notebook_layout->addWidget(notebook);
  layout->addWidget(notebook_box, 1);
}

engine::MonitorCallbacks TarnlowGUI::monitor_callbacks() {
  // Each posts to the window: one that comes after it does nothing.
  const std::shared_ptr<UiPost> post = ui_post_.get();
  engine::MonitorCallbacks callbacks;
  callbacks.on_drive_detected = [post, this](const platform::DriveMatch&) {
    (*post)([this] { focus_window(); });
  };
  callbacks.status_callback = [post, this](const std::string& label, engine::DriveStatus status,
                                           std::optional<std::int64_t> files,
                                           std::optional<engine::Verification> verification) {
    post_drive_status(*post, this, label, status, files, verification);
  };
  return callbacks;
}

void TarnlowGUI::create_pages() {
  dashboard_page_ =
      new DashboardPage(settings_owner_, ui_post_.get(), [this] { return monitor_callbacks(); });
  dashboard_page_->set_hooks(
      {.show_percent = [this](std::optional<int> percent) { show_title(percent); },
       .card_finished = [this](const QString& label, const QString& result,
                               bool failed) { notify_card(label, result, failed); },
       .card_verdict = [this](const std::string& label,
                              const std::string& verdict) { keep_verdict(label, verdict); }});
  tab_dashboard = dashboard_page_;
  reports_page_ = new ReportsPage(settings_, ui_post_.get());
  tab_reports = reports_page_;
  atlas_page_ = new AtlasPage(settings_, ui_post_.get());
  tab_atlas = atlas_page_;
  settings_page_ =
      new SettingsPage(settings_, var_theme,
                       {.apply_theme = [this] { apply_theme(); },
                        .show_atlas = [this](bool on) { show_atlas_tab(on); },
                        .check_for_updates = [this] { updates_->check_for_updates(false); },
                        .show_page = [this] { notebook->setCurrentWidget(tab_settings); }});
  tab_settings = settings_page_;
  updates_ = new UpdateController(
      settings_, this,
      {.show_status =
           [this](const QString& text, bool highlighted) {
             settings_page_->show_update_status(text, highlighted);
           },
       .show_link = [this](const QString& text) { lbl_update_link->setText(text); }});
}

void TarnlowGUI::add_tabs() {
  notebook->addTab(tab_dashboard, QStringLiteral("Dashboard"));
  notebook->addTab(tab_reports, QStringLiteral("Reports"));
  if (settings::truthy(settings_.get("enable_atlas", true))) {
    notebook->addTab(tab_atlas, QStringLiteral("Atlas"));
  } else {
    tab_atlas->setParent(this);  // kept, without a tab, for when it is switched on
    tab_atlas->hide();
  }
  notebook->addTab(tab_settings, QStringLiteral("Settings"));
  connect(notebook, &QTabWidget::currentChanged, this, &TarnlowGUI::build_pending_page);

  build_when_shown(tab_reports, [this] { reports_page_->build(); });
  build_when_shown(tab_atlas, [this] { atlas_page_->build(); });
  build_when_shown(tab_settings, [this] { settings_page_->build(); });
}

TarnlowGUI::~TarnlowGUI() {
  ui_post_.get()->close();  // a late post from any thread does nothing now
  // The pages go first, each stopping its own thread while what it uses is
  // here; a tab going must not build another page meanwhile.
  notebook->disconnect(this);
  delete reports_page_;  // stops the preview's draw under way
  delete atlas_page_;    // asks the scan to stop and waits for it
  delete updates_;       // stops a download, and waits for its thread
  delete settings_page_;
  // Stops the monitor thread and waits for it (unless a close already
  // waited in vain); its callbacks cannot reach the window now.
  delete dashboard_page_;
}

void TarnlowGUI::setup_header() {
  header_frame = new QWidget(this);
  auto* grid = new QGridLayout(header_frame);
  grid->setContentsMargins(10, 10, 10, 5);
  grid->setColumnStretch(1, 1);

  logo_label = new QLabel(header_frame);
  logo_label->setContentsMargins(5, 5, 15, 5);
  grid->addWidget(logo_label, 0, 0, 2, 1, Qt::AlignLeft);

  lbl_title = new QLabel(QStringLiteral("Tarnlow"), header_frame);
  lbl_title->setObjectName(QStringLiteral("lbl_title"));
  lbl_title->setFont(nunito(22, true));
  lbl_title->setContentsMargins(0, 5, 0, 2);
  grid->addWidget(lbl_title, 0, 1, Qt::AlignLeft | Qt::AlignBottom);

  lbl_subtitle = new QLabel(
      QStringLiteral("Professional Media Ingest | v%1").arg(QString::fromLatin1(VERSION)),
      header_frame);
  lbl_subtitle->setObjectName(QStringLiteral("lbl_subtitle"));
  lbl_subtitle->setFont(nunito(12));
  lbl_subtitle->setContentsMargins(0, 2, 0, 5);
  grid->addWidget(lbl_subtitle, 1, 1, Qt::AlignLeft | Qt::AlignTop);

  // Given its text and click by the update check.
  lbl_update_link = new QLabel(header_frame);
  lbl_update_link->setObjectName(QStringLiteral("lbl_update_link"));
  lbl_update_link->setFont(nunito(11, true));
  lbl_update_link->setCursor(Qt::PointingHandCursor);
  lbl_update_link->setContentsMargins(15, 0, 15, 0);
  lbl_update_link->installEventFilter(this);
  grid->addWidget(lbl_update_link, 0, 2, 2, 1, Qt::AlignRight);
}

void TarnlowGUI::set_opener(std::function<void(const std::string&)> opener) {
  reports_page_->set_opener(opener);
  settings_page_->set_opener(std::move(opener));
}

void TarnlowGUI::build_when_shown(QWidget* tab, std::function<void()> build) {
  pending_pages_.push_back({tab, std::move(build)});
  build_pending_page();
}

void TarnlowGUI::build_pending_page() {
  QWidget* shown = notebook->currentWidget();
  for (auto page = pending_pages_.begin(); page != pending_pages_.end(); ++page) {
    if (page->tab == shown) {
      const std::function<void()> build = std::move(page->build);
      pending_pages_.erase(page);
      build();
      return;
    }
  }
}

bool TarnlowGUI::eventFilter(QObject* watched, QEvent* event) {
  const auto left_button = [event] {
    return static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
  };
  if (watched == lbl_update_link && event->type() == QEvent::MouseButtonRelease && left_button()) {
    updates_->open_update_page();
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void TarnlowGUI::start(const StartupDelays& delays) {
  if (started_) return;
  started_ = true;
  const bool has_drives = !settings::stored_drives(settings_).empty();
  // No drive yet: the drive dialog opens by itself for a first one.
  if (!has_drives) QTimer::singleShot(delays.first_drive, settings_page_, &SettingsPage::add_drive);
  if (settings::truthy(settings_.get("run_on_startup", false))) {
    QTimer::singleShot(delays.monitoring, dashboard_page_, &DashboardPage::toggle_monitoring);
  }
  // Whether or not the Atlas's page is ever shown.
  if (has_drives)
    QTimer::singleShot(delays.atlas_scan, atlas_page_, &AtlasPage::load_atlas_markers);
  if (settings::truthy(settings_.get("auto_update_check", true))) {
    // A build that names no update server has nothing to ask: no check,
    // and no warning at every start (the button still says why).
    QTimer::singleShot(delays.update_check, this, [this] {
      if (updates_->has_origin()) updates_->check_for_updates(true);
    });
  }
}

void TarnlowGUI::update_drive_status_threadsafe(const std::string& label,
                                                engine::DriveStatus status,
                                                std::optional<std::int64_t> files_imported,
                                                std::optional<engine::Verification> verification) {
  post_drive_status(*ui_post_.get(), this, label, status, files_imported, verification);
}

void TarnlowGUI::post_drive_status(const UiPost& post, TarnlowGUI* window, const std::string& label,
                                   engine::DriveStatus status,
                                   std::optional<std::int64_t> files_imported,
                                   std::optional<engine::Verification> verification) {
  std::optional<std::string> word;
  if (verification) word = std::string(engine::verification_word(*verification));
  post([window, label, status_msg = std::string(engine::status_word(status)), files_imported,
        word] { window->_apply_drive_status(label, status_msg, files_imported, word); });
}

void TarnlowGUI::_apply_drive_status(const std::string& label, const std::string& status_msg,
                                     std::optional<std::int64_t> files_imported,
                                     std::optional<std::string> verification) {
  assert_ui_thread();
  settings::Json metadata = drive_metadata_with(settings_, label);
  const bool completed = status_msg == "Completed";
  if (completed || (status_msg == "Error" && (files_imported || verification))) {
    // A card that failed keeps what it came to (shown red), but was not
    // synced: its last good sync stays.
    settings::Json& record = metadata[label];
    if (completed) record["last_synced"] = local_minute_now();
    if (files_imported) record["files"] = *files_imported;
    if (verification && !verification->empty()) record["verification"] = *verification;
    if (const Status stored = settings_.set("drive_metadata", metadata); !stored.is_ok()) {
      log::root().error("The record of drive {} was not stored: {}", label, stored.message());
    }
  }
  if (completed) {
    platform::play_completion_sound(settings_);
    // The new photos on the map and the new report in the list.
    if (settings::truthy(settings_.get("auto_scan_atlas", false))) {
      atlas_page_->load_atlas_markers();
      reports_page_->refresh_reports();
    }
  }
  settings_page_->show_drive_status(label, metadata[label], status_msg);
}

void TarnlowGUI::keep_verdict(const std::string& label, const std::string& verdict) {
  assert_ui_thread();
  settings::Json metadata = drive_metadata_with(settings_, label);
  metadata[label]["safe_to_format"] = verdict;
  if (const Status stored = settings_.set("drive_metadata", metadata); !stored.is_ok()) {
    log::root().error("The verdict on drive {} was not stored: {}", label, stored.message());
  }
  settings_page_->show_drive_verdict(label, metadata[label]);
}

void TarnlowGUI::show_title(std::optional<int> percent) {
  const QString plain = QStringLiteral("Tarnlow v%1").arg(QString::fromLatin1(VERSION));
  setWindowTitle(percent ? QStringLiteral("%1% \u2014 %2").arg(*percent).arg(plain) : plain);
}

void TarnlowGUI::notify_card(const QString& label, const QString& result, bool failed) {
  if (isActiveWindow()) return;
  if (!settings::truthy(settings_.get("desktop_notifications", true))) return;
  if (!notifier_) notifier_ = make_desktop_notifier(this);
  notifier_->notify(label + (failed ? QStringLiteral(": failed") : QStringLiteral(": done")),
                    result, failed);
}

void TarnlowGUI::focus_window() {
  assert_ui_thread();
  notebook->setCurrentWidget(tab_dashboard);
  if (isMinimized()) showNormal();
  show();
  // On top and at once not: in front of the others without staying there.
  // The flag goes to the native window itself; changing the widget's flags
  // would destroy and remake the native window, which loses its place.
  if (QWindow* native = windowHandle()) {
    native->setFlag(Qt::WindowStaysOnTopHint, true);
    native->setFlag(Qt::WindowStaysOnTopHint, false);
  }
  raise();
  activateWindow();
}

void TarnlowGUI::show_atlas_tab(bool on) {
  const int at = notebook->indexOf(tab_atlas);
  if (on && at < 0) {
    // Directly before "Settings", wherever that tab is now.
    notebook->insertTab(notebook->indexOf(tab_settings), tab_atlas, QStringLiteral("Atlas"));
  } else if (!on && at >= 0) {
    notebook->removeTab(at);  // the page and its content stay for later
  }
}

Palette TarnlowGUI::theme_palette() const { return palette_for(var_theme->toString()); }

void TarnlowGUI::apply_theme() {
  assert_ui_thread();
  const Palette palette = theme_palette();
  const bool dark = palette.dark;
  // One flat base for both palettes, selected again on every switch.
  // Set once (as the window's first step, before its widgets exist: setting
  // a style restyles every widget there is); a switch only recolours.
  if (auto* style = dynamic_cast<CheckBoxStyle*>(QApplication::style())) {
    style->set_dark(dark);
  } else {
    QApplication::setStyle(new CheckBoxStyle(dark));
  }
  // Table rows are 50 px once the palette is switched; the window's own
  // start-up sets them to 30 px after its first apply_theme, which comes to
  // the same as 30 px here while the window is being built.
  const QString sheet = style_sheet(palette, constructed_ ? 50 : 30);
  if (qApp->styleSheet() != sheet) qApp->setStyleSheet(sheet);

  if (lbl_update_link != nullptr) {
    lbl_update_link->setStyleSheet(QStringLiteral("color: %1; background-color: %2;")
                                       .arg(palette.update_link.name(), palette.bg.name()));
  }
  dashboard_page_->set_palette(palette);
  atlas_page_->set_palette(palette);
  settings_page_->set_palette(palette);
  // Writes nothing when the value is the stored one (the start-up's call
  // over a settings file that failed to load, above all).
  const Status stored = settings_.set("theme", dark ? "dark" : "light");
  // The Dark Mode switch says when its choice was not kept; at start-up
  // the store's own ERROR line is all (no box before the window is shown).
  if (!stored.is_ok() && constructed_) settings_page_->show_save_error(stored);
  update_header_logo();
}

void TarnlowGUI::update_header_logo() {
  if (logo_label == nullptr) return;
  const bool dark = theme_palette().dark;
  // A light logo on the dark palette, a dark one on the light palette.
  std::filesystem::path file =
      resource_path(dark ? "assets/logo_light.png" : "assets/logo_dark.png");
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) file = resource_path("assets/logo.png");
  logo_label->setPixmap(QPixmap());
  if (!std::filesystem::exists(file, ec)) return;  // no logo, and no error
  QImageReader reader(QString::fromStdString(file.string()));
  const QImage image = reader.read();
  if (image.isNull()) {
    log::root().error("Failed to load header logo: {}: {}", file.string(),
                      reader.errorString().toStdString());
    return;
  }
  logo_label->setPixmap(
      QPixmap::fromImage(image.scaled(80, 80, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
}

void TarnlowGUI::closeEvent(QCloseEvent* event) {
  atlas_page_->request_stop();  // a photo scan ends at its next file
  // Not longer: the program ends within two seconds of its close.
  dashboard_page_->stop_at_once(std::chrono::milliseconds(1500));
  QMainWindow::closeEvent(event);
}

}  // namespace tarnlow::ui
