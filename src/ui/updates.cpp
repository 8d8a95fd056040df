// The update check's effects on the window: the status label, the header
// link, the dialogs, and the download page in the browser.
#include <QCoreApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QUrl>

#include "settings/log.h"
#include "ui/manifest_fetch.h"
#include "ui/settings_page.h"
#include "ui/stored_values.h"
#include "ui/tarnlow_gui.h"
#include "ui/update_download_dialog.h"

namespace tarnlow::ui {
namespace {

QString text_of(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

QString built_update_origin() { return QStringLiteral(TARNLOW_UPDATE_ORIGIN); }

// Made at the first check and then reused; as a child of the window it is deleted with it.
ManifestFetch& TarnlowGUI::manifest_fetch() {
  if (manifest_fetch_ == nullptr) manifest_fetch_ = new ManifestFetch(this);
  return *manifest_fetch_;
}

// The path is passed with its length, so it needs no terminating zero.
QString TarnlowGUI::default_download_page() const {
  return update_origin_ +
         QString::fromLatin1(update::kDownloadPagePath.data(), update::kDownloadPagePath.size());
}

// An automatic check skips the opening status and the message boxes for "up to date" and "failed",
// but still sets the status label for both. A newer version asks the user in either case.
void TarnlowGUI::check_for_updates(bool auto_check) {
  assert_ui_thread();
  // The request runs on Qt's network thread; its answer comes back here,
  // so the window is never held up and every effect is in order.
  if (!auto_check) set_update_status(QStringLiteral("Checking for updates..."));
  // Captured by value below, because the answer can arrive after this function has returned.
  const QString current = QString::fromLatin1(VERSION);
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
            // Kept before the question is asked, so that open_update_page() can still use both
            // addresses when the user answers No.
            latest_download_url = page;
            latest_installer_url = installer;
            _show_update_available(text_of(verdict.manifest.version), page, installer, auto_check);
            return;
          }
          case UpdateVerdict::Kind::kUpToDate:
            set_update_status(QStringLiteral("Tarnlow is up to date (v%1)").arg(current));
            if (!auto_check) {
              QMessageBox::information(
                  this, QStringLiteral("Up to Date"),
                  QStringLiteral(
                      "Tarnlow is up to date!\n\nVersion %1 is the latest version available.")
                      .arg(current));
            }
            return;
          case UpdateVerdict::Kind::kFailed:
            log::root().warn("Failed to check for updates: {}", verdict.error.toStdString());
            set_update_status(QStringLiteral("Failed to check for updates."));
            if (!auto_check) {
              QMessageBox::critical(
                  this, QStringLiteral("Check Failed"),
                  QStringLiteral("Could not connect to update server.\n\nError: %1")
                      .arg(verdict.error));
            }
            return;
        }
      });
}

void TarnlowGUI::_show_update_available(const QString& version, const QString& download_page,
                                        const QString& installer, bool /*auto_check*/) {
  assert_ui_thread();
  // Must come before set_update_status(), which passes this flag on with the text.
  update_status_highlighted_ = true;  // for the rest of the run
  set_update_status(QStringLiteral("Update Available! (v%1)").arg(version));
  if (lbl_update_link != nullptr) {
    lbl_update_link->setText(QStringLiteral("Update Available (v%1)").arg(version));
  }
  const auto answer = QMessageBox::question(
      this, QStringLiteral("Update Available"),
      QStringLiteral("A new version of Tarnlow is available (v%1).\n\nWould you like to download "
                     "and install the update now?")
          .arg(version));
  // Any answer but Yes, closing the box included, leaves the status, the link and the kept
  // addresses in place.
  if (answer != QMessageBox::Yes) return;
  if (in_window_download_) {
    download_and_install_update(installer);
  } else {
    open_url(download_page);
  }
}

// Works without a finished check as well: until a newer version has been found both kept addresses
// are empty, and the default page opens. After that it goes straight to the download or the page,
// without asking again.
void TarnlowGUI::open_update_page() {
  assert_ui_thread();
  if (in_window_download_ && latest_installer_url) {
    download_and_install_update(*latest_installer_url);
    return;
  }
  open_url(latest_download_url.value_or(default_download_page()));
}

// Replaces any earlier download with a new one and shows its dialog. It returns while the download
// is still running, since show(), unlike exec(), does not wait for the dialog.
void TarnlowGUI::download_and_install_update(const QString& installer) {
  assert_ui_thread();
  // Waits for the old thread to end, so the old download is over before the new one starts.
  // Deleting null does nothing.
  delete update_download_;  // an earlier one, cancelled but still ending
  // A quit_ that is already set is kept.
  if (!quit_) {
    // As when the window is closed, then the end of the event loop (the
    // download dialog may still be showing).
    quit_ = [this] {
      close();
      QCoreApplication::quit();
    };
  }
  update::UpdateDownloadSetup& setup = update_download_setup_.download;
  // Filled in once and kept in update_download_setup_; a path set beforehand wins.
  if (setup.executable.empty()) {
    setup.executable = QCoreApplication::applicationFilePath().toStdString();
  }
  // The dialog gets a copy of update_download_setup_, so what its constructor moves away is still
  // here for the next download.
  auto* dialog = new UpdateDownloadDialog(this, stored_text(settings_, "theme", "light"), installer,
                                          update_download_setup_, quit_);
  // The dialog deletes itself on closing. update_download_ stays valid, because the download is a
  // child of this window and not of the dialog.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  update_download_ = dialog->download();
  dialog->show();
}

void TarnlowGUI::open_url(const QString& url) {
  // A handler set in open_url_ takes the place of the system's browser.
  if (open_url_) {
    open_url_(url);
  } else {
    QDesktopServices::openUrl(QUrl(url));
  }
}

void TarnlowGUI::set_update_status(const QString& text) {
  settings_page_->show_update_status(text, update_status_highlighted_);
}

}  // namespace tarnlow::ui
