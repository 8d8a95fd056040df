// Updates in the window: the check of the update server's manifest, its
// status on the Settings page, the header's link, the question, and the
// download (in the window where that is offered) or the download page.
//
// Runs on the user-interface thread; the fetch answers on it.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

#include "settings/settings_manager.h"
#include "ui/update_download.h"

class QWidget;

namespace tarnlow::ui {

class ManifestFetch;

// The update server this build names (empty when none).
QString built_update_origin();

class UpdateController : public QObject {
 public:
  struct Hooks {
    // The status text (empty: kept) and whether an update was found.
    std::function<void(const QString& text, bool highlighted)> show_status;
    // The header link's text.
    std::function<void(const QString& text)> show_link;
  };

  // window: the dialogs' parent, closed by the default quit.
  UpdateController(settings::SettingsManager& settings, QWidget* window, Hooks hooks);
  // Stops a download under way and waits for its thread.
  ~UpdateController() override;

  // Whether this build names an update server to ask.
  bool has_origin() const { return !update_origin_.isEmpty(); }
  // One check of the update server's manifest;
  // auto_check for the start-up check, which shows no dialog unless an
  // update is found. Effects reach the window in order.
  void check_for_updates(bool auto_check);
  // The status label, the header link, and the question whether to get it.
  void _show_update_available(const QString& version, const QString& download_page,
                              const QString& installer, bool auto_check);
  // The header link's click: the newest version's download (in the window
  // where the download dialog is offered) or download page, or the
  // server's default page before any update was found.
  void open_update_page();
  // The download dialog for the address, with the theme; an earlier
  // download still ending is stopped first.
  void download_and_install_update(const QString& installer);
  // Whether a download's thread still runs (it may be ending).
  bool update_download_running() const { return update_download_ && update_download_->running(); }
  // What the last check that found a newer version recorded.
  std::optional<QString> latest_download_url;
  std::optional<QString> latest_installer_url;
  // Test seams: the update server (https://host; a value of the build
  // otherwise), its fetch (to trust a test authority), what opens a page.
  void set_update_origin(const QString& origin) { update_origin_ = origin; }
  ManifestFetch& manifest_fetch();
  void set_url_opener(std::function<void(const QString&)> opener) { open_url_ = std::move(opener); }
  // Test seams: whether an update is downloaded in the window (Windows) or
  // its page opened in the browser; the download's key, folder and
  // requests; what ends the application after the hand-over.
  void set_in_window_download(bool in_window) { in_window_download_ = in_window; }
  UpdateDownloadSetup& update_download_setup() { return update_download_setup_; }
  void set_quit(std::function<void()> quit) { quit_ = std::move(quit); }

 private:
  QString default_download_page() const;
  void open_url(const QString& url);
  void set_update_status(const QString& text);

  settings::SettingsManager& settings_;
  QWidget* window_;
  Hooks hooks_;
  QString update_origin_ = built_update_origin();
  ManifestFetch* manifest_fetch_ = nullptr;  // made at the first check
  std::function<void(const QString&)> open_url_;
  bool update_status_highlighted_ = false;  // an update was found
#ifdef _WIN32
  bool in_window_download_ = true;
#else
  bool in_window_download_ = false;
#endif
  UpdateDownloadSetup update_download_setup_;
  QPointer<UpdateDownload> update_download_;  // the last download
  std::function<void()> quit_;
};

}  // namespace tarnlow::ui
