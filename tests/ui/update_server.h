// tests/support/update_server.py, started on a folder of the test's with
// the certificate test_authority.h made there.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <filesystem>

#include "support/temp_dir.h"

namespace tarnlow::testing {

// tests/support/update_server.py over a folder of the test's.
class UpdateServer {
 public:
  // The constructor returns once the server has printed its first output, and takes that first
  // line as the port number, so origin() can be called right away.
  explicit UpdateServer(const std::filesystem::path& dir) : root_(dir / "site") {
    // One call makes both root_ and "moved" inside it, before the server is given root_.
    std::filesystem::create_directories(root_ / "moved");
    process_.start(QStringLiteral("python3"),
                   {QStringLiteral(TARNLOW_UPDATE_SERVER), QString::fromStdString(root_.string()),
                    QString::fromStdString((dir / "server.pem").string()),
                    QString::fromStdString((dir / "server.key").string())});
    if (!process_.waitForReadyRead(10000)) qFatal("the update server did not start");
    port_ = QString::fromUtf8(process_.readLine()).trimmed().toInt();
  }
  ~UpdateServer() {
    process_.kill();
    // kill() only asks for the end. Waiting here lets the process go before the QProcess member is
    // destroyed, which would otherwise meet a running child.
    process_.waitForFinished();
  }
  QString origin() const { return QStringLiteral("https://127.0.0.1:%1").arg(port_); }
  const std::filesystem::path& root() const { return root_; }
  void serve_manifest(const QByteArray& body) const {
    write_file(root_ / "version.json", body.toStdString());
  }

 private:
  std::filesystem::path root_;
  QProcess process_;
  int port_ = 0;
};

}  // namespace tarnlow::testing
