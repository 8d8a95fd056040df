#include "ui/update_controller.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QUrl>
#include <QWidget>

#include "log/log.h"
#include "tarnlow/version.h"
#include "ui/manifest_fetch.h"
#include "ui/stored_values.h"
#include "ui/update_download_dialog.h"
#include "update/signature.h"

namespace tarnlow::ui {
namespace {

QString text_of(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

QString built_update_origin() { return QStringLiteral(TARNLOW_UPDATE_ORIGIN); }

UpdateController::UpdateController(settings::SettingsManager& settings, QWidget* window,
                                   Hooks hooks)
    : QObject(window), settings_(settings), window_(window), hooks_(std::move(hooks)) {
  // Filled in at construction, so a key set later through update_download_setup() replaces the
  // built one.
  update_download_setup_.download.public_key = update::built_public_key();
}

// The guarded pointer is null once the download has gone, and deleting null does nothing.
UpdateController::~UpdateController() { delete update_download_; }

ManifestFetch& UpdateController::manifest_fetch() {
  // One fetcher serves all checks. As a child of the controller it is deleted along with it.
  if (manifest_fetch_ == nullptr) manifest_fetch_ = new ManifestFetch(this);
  return *manifest_fetch_;
}

QString UpdateController::default_download_page() const {
  // The size is passed along, so the path needs no terminating null.
  return update_origin_ +
         QString::fromLatin1(update::kDownloadPagePath.data(), update::kDownloadPagePath.size());
}

void UpdateController::check_for_updates(bool auto_check) {
  // The request runs on Qt's network thread; its answer comes back here,
  // so the window is never held up and every effect is in order.
  if (!auto_check) set_update_status(QStringLiteral("Checking for updates..."));
  const QString current = QString::fromLatin1(kVersion);
  // The answer arrives after this function has returned, so the lambda keeps its own copies of
  // auto_check and the version text.
  manifest_fetch().fetch(
      update_origin_, current, [this, auto_check, current](const UpdateVerdict& verdict) {
        switch (verdict.kind) {
          case UpdateVerdict::Kind::kNewer: {
            const QString page = text_of(verdict.manifest.download_url);
#if defined(__APPLE__)
            const QString installer = text_of(verdict.manifest.mac_installer_url);
#else
        const QString installer = text_of(verdict.manifest.installer_url);
#endif
            // Recorded before the question is asked, so that after a No the header link still
            // leads to this version.
            latest_download_url = page;
            latest_installer_url = installer;
            _show_update_available(text_of(verdict.manifest.version), page, installer, auto_check);
            return;
          }
          // This verdict and a failed one leave the recorded addresses alone, so a link shown by
          // an earlier check keeps working.
          case UpdateVerdict::Kind::kUpToDate:
            set_update_status(QStringLiteral("Tarnlow is up to date (v%1)").arg(current));
            if (!auto_check) {
              QMessageBox::information(
                  window_, QStringLiteral("Up to Date"),
                  QStringLiteral(
                      "Tarnlow is up to date!\n\nVersion %1 is the latest version available.")
                      .arg(current));
            }
            return;
          case UpdateVerdict::Kind::kFailed:
            // Logged for start-up checks too, where no dialog tells the user about the failure.
            log::root().warn("Failed to check for updates: {}", verdict.error.toStdString());
            set_update_status(QStringLiteral("Failed to check for updates."));
            if (!auto_check) {
              QMessageBox::critical(
                  window_, QStringLiteral("Check Failed"),
                  QStringLiteral("Could not connect to update server.\n\nError: %1")
                      .arg(verdict.error));
            }
            return;
        }
      });
}

void UpdateController::_show_update_available(const QString& version, const QString& download_page,
                                              const QString& installer, bool /*auto_check*/) {
  // Set before the status call, which passes the flag on. Later texts, even a failed check's, stay
  // highlighted too.
  update_status_highlighted_ = true;  // for the rest of the run
  set_update_status(QStringLiteral("Update Available! (v%1)").arg(version));
  hooks_.show_link(QStringLiteral("Update Available (v%1)").arg(version));
  // The question blocks here until it is answered, so the status and the link are updated first
  // and can be seen behind it.
  const auto answer = QMessageBox::question(
      window_, QStringLiteral("Update Available"),
      QStringLiteral("A new version of Tarnlow is available (v%1).\n\nWould you like to download "
                     "and install the update now?")
          .arg(version));
  if (answer != QMessageBox::Yes) return;
  if (in_window_download_) {
    download_and_install_update(installer);
  } else {
    open_url(download_page);
  }
}

void UpdateController::open_update_page() {
  // Without a recorded installer there is nothing to download in the window, so the click opens a
  // page even where the dialog is offered.
  if (in_window_download_ && latest_installer_url) {
    download_and_install_update(*latest_installer_url);
    return;
  }
  open_url(latest_download_url.value_or(default_download_page()));
}

void UpdateController::download_and_install_update(const QString& installer) {
  // Only one download is tracked, so the earlier one has to end before the pointer is given a new
  // one. Null is fine here.
  delete update_download_;  // an earlier one, cancelled but still ending
  if (!quit_) {
    // As when the window is closed, then the end of the event loop (the
    // download dialog may still be showing).
    quit_ = [this] {
      window_->close();
      QCoreApplication::quit();
    };
  }
  update::UpdateDownloadSetup& setup = update_download_setup_.download;
  // Filled only when empty, so a path put into the setup beforehand is kept, and later downloads
  // reuse this one.
  if (setup.executable.empty()) {
    setup.executable = QCoreApplication::applicationFilePath().toStdString();
  }
  auto* dialog = new UpdateDownloadDialog(window_, stored_text(settings_, "theme", "light"),
                                          installer, update_download_setup_, quit_);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Held apart from the dialog, which deletes itself on closing, so that a download still ending
  // can be found and stopped.
  update_download_ = dialog->download();
  dialog->show();
}

void UpdateController::open_url(const QString& url) {
  // An opener that was set takes the place of the desktop's browser.
  if (open_url_) {
    open_url_(url);
  } else {
    QDesktopServices::openUrl(QUrl(url));
  }
}

void UpdateController::set_update_status(const QString& text) {
  hooks_.show_status(text, update_status_highlighted_);
}

}  // namespace tarnlow::ui
