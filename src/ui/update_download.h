// The update download on a thread of its own, for the window: what it
// tells comes as signals, which reach receivers on the user-interface
// thread in the order they were sent. It touches no widget.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>

#include "platform/background_thread.h"
#include "update/update_download.h"

namespace tarnlow::ui {

class UpdateDownload;

struct UpdateDownloadSetup {
  update::UpdateDownloadSetup download;
  // Test seam: sees the download before it starts (to listen to it).
  std::function<void(UpdateDownload*)> observe;
};

class UpdateDownload : public QObject {
  Q_OBJECT

 public:
  // Cancel is read through cancelled, which the caller sets.
  UpdateDownload(QString download_url, update::UpdateDownloadSetup setup,
                 std::shared_ptr<const std::atomic<bool>> cancelled, QObject* parent);
  // Stops the download at once, silently, and waits for its thread (a
  // hand-over under way is finished first).
  ~UpdateDownload() override;

  // Starts start_download on a thread of its own.
  void start();
  // The body of the download thread.
  void start_download(const std::stop_token& stop = {});
  // Whether its thread still runs.
  bool running() const { return thread_.running(); }

 signals:
  void status(const QString& text);
  void progress(int percent);
  // Why the download failed; never sent once cancelled.
  void failed(const QString& error);
  // The archive was unpacked and there is no running bundle to replace:
  // the new bundle's path.
  void extracted(const QString& bundle);
  // The installer or the bundle updater runs: time for Tarnlow to go.
  void handed_over();
  // Nothing more will be sent.
  void ended();

 private:
  QString download_url_;
  update::UpdateDownloadSetup setup_;
  std::shared_ptr<const std::atomic<bool>> cancelled_;
  // Last: stopped and joined first, before what its body uses goes.
  platform::BackgroundThread thread_;
};

}  // namespace tarnlow::ui
