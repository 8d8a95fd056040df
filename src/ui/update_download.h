// The update download's work, on a thread of its own: the file streamed to
// disk in pieces of 64 KiB, its signature fetched, then the hand-over. It
// touches no widget: all it has to say are signals, which reach the
// user-interface thread's receivers in the order they were sent.
#pragma once

#include <QFile>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QThread;

namespace tarnlow::ui {

class UpdateDownload;

struct UpdateDownloadSetup {
  // Where the files go; empty: Tarnlow's private folder in the system's
  // temporary folder.
  std::filesystem::path folder;
  // The publisher's key every download must be signed with.
  std::string public_key;
  // The running program, to find the bundle it runs from.
  std::filesystem::path executable;
  // Connecting and each wait for data.
  int timeout_ms = 10000;
  // Test seams: every request passes through here before it is sent;
  // observe sees the download before it starts (to listen to it).
  std::function<void(QNetworkRequest&)> request_setup;
  std::function<void(UpdateDownload*)> observe;
};

class UpdateDownload : public QObject {
  Q_OBJECT

 public:
  UpdateDownload(QString download_url, UpdateDownloadSetup setup,
                 std::shared_ptr<const std::atomic<bool>> cancelled);

  // Moves the download (made, its signals connected) to a new thread and
  // starts it there. The thread and the download delete themselves when it
  // ends; the thread (deleted on the user-interface thread) can be tracked
  // with a QPointer.
  static QThread* start_thread(UpdateDownload* download);
  // The user-interface thread: ends the download at once (a hand-over
  // under way is finished first) and deletes the thread.
  static void stop(QThread* thread);

  // The body of the download, on its thread.
  void start_download();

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
  bool cancelled() const { return cancelled_->load(); }
  void read_chunks();
  // The response's status and size, when its first bytes or its end come.
  bool check_response();
  void download_finished();
  void fetch_signature();
  void signature_finished(QNetworkReply* reply);
  QNetworkRequest request_for(const QString& url) const;
  void fail(const QString& error);
  void end();

  QString download_url_;
  UpdateDownloadSetup setup_;
  std::shared_ptr<const std::atomic<bool>> cancelled_;
  QNetworkAccessManager* network_;
  QNetworkReply* reply_ = nullptr;
  QFile file_;
  std::vector<char> chunk_;
  bool response_checked_ = false;
  bool ended_ = false;
  std::uint64_t total_ = 0;
  std::uint64_t downloaded_ = 0;
};

}  // namespace tarnlow::ui
