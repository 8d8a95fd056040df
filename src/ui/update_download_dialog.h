// The "Downloading Update" dialog: the download's progress, and Cancel.
// The download runs on a thread of its own (UpdateDownload); what it says
// is shown here while the dialog is open and dropped once it has closed.
// What follows a complete download (the "Update Downloaded" message, the
// quit) goes to the parent window, so that it happens even when the
// dialog was closed by then.
#pragma once

#include <QDialog>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

#include "ui/update_download.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace tarnlow::ui {

class UpdateDownloadDialog : public QDialog {
 public:
  // Builds the dialog (modal, centred on the screen), and starts the
  // download at once. quit ends the application once the update has been
  // handed over.
  UpdateDownloadDialog(QWidget* parent, QString theme, QString download_url,
                       UpdateDownloadSetup setup, std::function<void()> quit);

  // Cancel: the download stops at its next piece, silently, and the
  // dialog closes at once.
  void cancel_download();
  // Closing the dialog in any other way (Escape, the window's close box)
  // is a Cancel too.
  void reject() override;

  // The download, a child of the parent window (or of the application):
  // it outlives the dialog, so that a complete download is handed over
  // even when the dialog has been closed.
  UpdateDownload* download() const { return download_; }

  QString download_url;
  QString theme;
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  QLabel* lbl_status = nullptr;
  QProgressBar* progress = nullptr;
  QPushButton* btn_cancel = nullptr;

  // After the hand-over, the application ends this long later.
  static constexpr int kQuitDelayMs = 100;

 private:
  void build();
  void show_failure(const QString& error);

  UpdateDownload* download_ = nullptr;
};

}  // namespace tarnlow::ui
