// The main window: the settings store, the header, the tabs and the pages
// in them, and the wiring between the pages.
//
// Everything here runs on the user-interface thread, except the two
// *_threadsafe calls, which any thread may make while the window lives:
// they post the work to the user-interface thread and return at once. The
// monitor thread makes neither: it calls the callbacks the window gives the
// Dashboard (monitor_callbacks), which post the same work through the
// window's UiPost and do nothing once the window has closed it.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QThread>

#include <cassert>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/job_result.h"
#include "engine/monitor.h"
#include "platform/platform_utils.h"
#include "settings/settings_manager.h"
#include "ui/desktop_notifier.h"
#include "ui/theme.h"
#include "ui/toggle_switch.h"
#include "ui/ui_post.h"

class QLabel;
class QTabWidget;
class QWidget;

namespace tarnlow::ui {

class AtlasPage;
class DashboardPage;
class ReportsPage;
class SettingsPage;
class UpdateController;

// How long after start() the window's start-up work begins: the drive
// dialog when no drive is configured, monitoring (run_on_startup), the
// automatic update check and the Atlas's first scan.
struct StartupDelays {
  std::chrono::milliseconds first_drive{500};
  std::chrono::milliseconds monitoring{1000};
  std::chrono::milliseconds update_check{2000};
  std::chrono::milliseconds atlas_scan{2000};
};

class TarnlowGUI : public QMainWindow {
 public:
  // From the generated version header, included only where it is shown.
  static const char* const VERSION;

  // The store is the caller's and must outlive the window and its threads.
  explicit TarnlowGUI(settings::SettingsManager& settings, QWidget* parent = nullptr);
  // The store is shared with the monitor thread, which may outlive the
  // window when a card's read never returns.
  explicit TarnlowGUI(std::shared_ptr<settings::SettingsManager> settings,
                      QWidget* parent = nullptr);
  ~TarnlowGUI() override;

  // Schedules the start-up work; a window that is never started does none
  // (tests build windows without it, or with shorter delays). Once.
  void start(const StartupDelays& delays = {});

  // What the monitor loop's callbacks do, for a caller on any thread while
  // the window lives: the tests' way in (the loop's own callbacks, which may
  // outlive the window, come from monitor_callbacks).
  void update_drive_status_threadsafe(const std::string& label, engine::DriveStatus status,
                                      std::optional<std::int64_t> files_imported,
                                      std::optional<engine::Verification> verification);

  // User-interface thread: a drive's status into drive_metadata and its row.
  void _apply_drive_status(const std::string& label, const std::string& status_msg,
                           std::optional<std::int64_t> files_imported,
                           std::optional<std::string> verification);
  void focus_window();

  // Test seam: what opens a file or folder in the system's application.
  void set_opener(std::function<void(const std::string&)> opener);
  // Test seam: what shows the desktop notifications.
  void set_notifier(std::unique_ptr<DesktopNotifier> notifier) { notifier_ = std::move(notifier); }

  // "42% — Tarnlow v1.3.2" while a card is copied, else the plain title.
  void show_title(std::optional<int> percent);
  // Keeps the card's safe-to-format verdict with its drive record, where
  // the cameras table's Verification column shows it.
  void keep_verdict(const std::string& label, const std::string& verdict);

  // The pages.
  ReportsPage* reports_page() const noexcept { return reports_page_; }
  AtlasPage* atlas_page() const noexcept { return atlas_page_; }
  DashboardPage* dashboard_page() const noexcept { return dashboard_page_; }
  SettingsPage* settings_page() const noexcept { return settings_page_; }

  UpdateController* updates() const noexcept { return updates_; }

  // The palette named by var_theme over the whole application, stored as
  // the theme setting; then the header logo that suits it.
  void apply_theme();
  void update_header_logo();

  settings::SettingsManager& settings() noexcept { return settings_; }

  // The widgets of the header, for the pages and tests.
  QWidget* header_frame = nullptr;
  QLabel* logo_label = nullptr;
  QLabel* lbl_title = nullptr;
  QLabel* lbl_subtitle = nullptr;
  QLabel* lbl_update_link = nullptr;
  QTabWidget* notebook = nullptr;
  QWidget* tab_dashboard = nullptr;
  QWidget* tab_reports = nullptr;
  QWidget* tab_atlas = nullptr;
  QWidget* tab_settings = nullptr;
  // "dark" or anything else (light); the Dark Mode switch writes it.
  Variable var_theme;

 protected:
  // Closing while a copy runs cancels it at once: its temporary copy goes,
  // nothing partial stands under a real name, and the window closes within
  // about two seconds.
  void closeEvent(QCloseEvent* event) override;

 private:
  // The window's set-up, in the constructor's order: the palette named by
  // the stored theme, the header and the notebook, the pages with the
  // hooks that tie them to the window and to one another, and their tabs.
  void set_up_style();
  void set_up_frame();
  void create_pages();
  void add_tabs();
  // The Dashboard's monitor loop's callbacks, made at each start: they hold
  // the window's post, and touch the window only in what they post.
  engine::MonitorCallbacks monitor_callbacks();
  void setup_header();
  // The Atlas tab shown (directly before Settings) or taken away.
  void show_atlas_tab(bool on);
  // A card's end, told by the desktop while the window is not the active one.
  void notify_card(const QString& label, const QString& result, bool failed);
  // A drive's status posted to window's thread (does nothing once the post
  // is closed); window is not touched here.
  static void post_drive_status(const UiPost& post, TarnlowGUI* window, const std::string& label,
                                engine::DriveStatus status,
                                std::optional<std::int64_t> files_imported,
                                std::optional<engine::Verification> verification);
  // The palette that var_theme names.
  Palette theme_palette() const;
  // Runs build when tab is first shown (at once if it is the one shown):
  // a page that is not built, or not put into its tab, is not styled and
  // laid out with the window, which keeps the start short.
  void build_when_shown(QWidget* tab, std::function<void()> build);
  void build_pending_page();
  // The header's update link opens the update page on a left click.
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Widgets belong to the user-interface thread: a debug build stops at the
  // first call that comes from another thread.
  void assert_ui_thread() const { assert(QThread::currentThread() == thread()); }

  std::shared_ptr<settings::SettingsManager> settings_owner_;
  settings::SettingsManager& settings_;
  bool constructed_ = false;  // the constructor has run to its end
  bool started_ = false;
  ReportsPage* reports_page_ = nullptr;
  AtlasPage* atlas_page_ = nullptr;
  DashboardPage* dashboard_page_ = nullptr;
  SettingsPage* settings_page_ = nullptr;
  UpdateController* updates_ = nullptr;
  std::unique_ptr<DesktopNotifier> notifier_;  // made at the first notification
  // Pages whose tab has not been shown yet.
  struct PendingPage {
    QWidget* tab;
    std::function<void()> build;
  };
  std::vector<PendingPage> pending_pages_;
  // Background threads post to the window through this; declared last, it
  // is closed first when the window goes, before the threads are stopped.
  UiPostOwner ui_post_{this};
};

}  // namespace tarnlow::ui
