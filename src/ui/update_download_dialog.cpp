#include "ui/update_download_dialog.h"

#include <QCoreApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "log/log.h"

namespace tarnlow::ui {

UpdateDownloadDialog::UpdateDownloadDialog(QWidget* parent, QString theme_name, QString url,
                                           UpdateDownloadSetup setup, std::function<void()> quit)
    : QDialog(parent), download_url(std::move(url)), theme(std::move(theme_name)) {
  // Before the connections: they use lbl_status and progress, which are null until build() has
  // made them.
  build();

  QObject* app = QCoreApplication::instance();
  // Takes only setup.download out of setup; setup.observe is still whole when it is called below.
  download_ = new UpdateDownload(download_url, std::move(setup.download), cancelled,
                                 parent != nullptr ? static_cast<QObject*>(parent) : app);
  UpdateDownload* download = download_;
  // Context this: what arrives after the dialog has gone is dropped.
  connect(download, &UpdateDownload::status, this,
          [this](const QString& text) { lbl_status->setText(text); });
  // The bar ignores a value outside its range of 0 to 100 and stays where it was.
  connect(download, &UpdateDownload::progress, progress, &QProgressBar::setValue);
  connect(download, &UpdateDownload::failed, this, &UpdateDownloadDialog::show_failure);
  // Context the application: a complete download is handed over even when
  // the dialog was closed meanwhile.
  // After Cancel nothing more happens, whatever the download's thread had
  // already done.
  const auto quit_soon = [quit, cancelled = cancelled] {
    // Reads its own copy of the shared pointer and not a member, because the dialog may be deleted
    // by now.
    if (cancelled->load()) return;
    QTimer::singleShot(kQuitDelayMs, QCoreApplication::instance(), quit);
  };
  // Becomes null if the window is destroyed first; the message box then opens without a parent.
  QPointer<QWidget> window = parent;
  connect(download, &UpdateDownload::extracted, app,
          [window, quit_soon, cancelled = cancelled](const QString& bundle) {
            // Asked here so that no message appears after a Cancel. quit_soon asks again, since
            // the message box runs an event loop in which the flag may change.
            if (cancelled->load()) return;
            // The application goes once the message has been read.
            QMessageBox::information(
                window, QStringLiteral("Update Downloaded"),
                QStringLiteral("The update has been downloaded and extracted to:\n%1").arg(bundle));
            quit_soon();
          });
  connect(download, &UpdateDownload::handed_over, app, quit_soon);
  // Before start(), so that an observer's own connections miss no signal.
  if (setup.observe) setup.observe(download);
  download->start();
}

void UpdateDownloadDialog::build() {
  const bool dark = theme == QLatin1String("dark");
  const QString background = dark ? QStringLiteral("#2d2d2d") : QStringLiteral("#f0f0f0");
  setWindowTitle(QStringLiteral("Downloading Update"));
  setFixedSize(450, 180);
  setModal(true);
  setStyleSheet(
      QStringLiteral("QDialog { background-color: %1; }"
                     "QLabel { background-color: %1; color: %2; }"
                     "QProgressBar { background-color: %3; border: none; max-height: 15px; "
                     "min-height: 15px; }"
                     "QProgressBar::chunk { background-color: %4; }")
          .arg(background, dark ? QStringLiteral("white") : QStringLiteral("black"),
               dark ? QStringLiteral("#404040") : QStringLiteral("#e0e0e0"),
               dark ? QStringLiteral("#00a3ff") : QStringLiteral("#007acc")));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Puts a widget in a row of its own, with its own margins. The column takes over the row, while
  // the widget stays a child of the dialog. An empty alignment, as for the bar, lets the widget
  // fill the row's width.
  const auto padded = [column](QWidget* widget, int left, int top, int right, int bottom,
                               Qt::Alignment align) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(left, top, right, bottom);
    row->addWidget(widget, align == Qt::AlignCenter ? 0 : 1, align);
    column->addLayout(row);
  };
  lbl_status = new QLabel(QStringLiteral("Connecting to update server..."), this);
  lbl_status->setFont(QFont(QStringLiteral("Nunito"), 11));
  lbl_status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  padded(lbl_status, 20, 20, 20, 10, Qt::AlignLeft);
  progress = new QProgressBar(this);
  progress->setRange(0, 100);
  progress->setValue(0);
  progress->setTextVisible(false);
  padded(progress, 20, 10, 20, 10, {});
  btn_cancel = new QPushButton(QStringLiteral("Cancel"), this);
  if (dark) btn_cancel->setProperty("role", QStringLiteral("Stop"));
  connect(btn_cancel, &QPushButton::clicked, this, &UpdateDownloadDialog::cancel_download);
  padded(btn_cancel, 0, 10, 0, 10, Qt::AlignCenter);
  column->addStretch(1);

  // Centred on the screen, halves rounded down.
  if (const QScreen* screen =
          parentWidget() != nullptr ? parentWidget()->screen() : this->screen()) {
    const QRect area = screen->geometry();
    move(area.width() / 2 - width() / 2, area.height() / 2 - height() / 2);
  }
}

// Sets the flag itself and does not leave it to reject(), which close() reaches only while the
// dialog is visible.
void UpdateDownloadDialog::cancel_download() {
  cancelled->store(true);
  close();
}

// The flag is set before the base class hides the dialog and sends its finishing signals, so
// whoever reacts to those already sees the cancel.
void UpdateDownloadDialog::reject() {
  cancelled->store(true);
  QDialog::reject();
}

// Runs as the receiver of the failed signal, so a failure that arrives after the dialog is gone is
// neither logged nor shown. The closing close() leads to reject() and sets cancelled too, by which
// time the failure has been told.
void UpdateDownloadDialog::show_failure(const QString& error) {
  if (cancelled->load()) return;  // after Cancel, every failure is silent
  log::root().error("Failed to download update: {}", error.toStdString());
  QMessageBox::critical(parentWidget(), QStringLiteral("Download Failed"),
                        QStringLiteral("Failed to download update:\n%1").arg(error));
  close();
}

}  // namespace tarnlow::ui
