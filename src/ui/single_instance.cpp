/*
 * Turns the settings file's path into a local socket name, so two programs given the same file
 * meet without any other arrangement. The asking side sends one line and blocks for the answer,
 * while InstanceServer replies from its event loop and then calls on_raise_.
 */
#include "ui/single_instance.h"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace tarnlow::ui {
namespace {

// The newline is part of the ask: canReadLine() waits for it and readLine() keeps it, so the
// comparison needs it.
constexpr char kRaise[] = "raise\n";

}  // namespace

QString instance_server_name(const std::filesystem::path& settings_file) {
  std::error_code ec;
  // Made absolute so that a relative and a full path to one file give one name.
  std::filesystem::path absolute = std::filesystem::absolute(settings_file, ec);
  if (ec) absolute = settings_file;
  const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(absolute.string()),
                                                     QCryptographicHash::Sha256)
                                .toHex()
                                .left(16);
#ifdef _WIN32
  return QStringLiteral("tarnlow-%1").arg(QString::fromLatin1(digest));
#else
  return QStringLiteral("tarnlow-%1-%2").arg(::getuid()).arg(QString::fromLatin1(digest));
#endif
}

// Each of the three waits may take the whole timeout_ms, so the default of 2000 can block for
// about 6 seconds.
bool raise_running_instance(const QString& name, int timeout_ms) {
  QLocalSocket socket;
  socket.connectToServer(name);
  if (!socket.waitForConnected(timeout_ms)) return false;
  socket.write(kRaise);
  if (!socket.waitForBytesWritten(timeout_ms)) return false;
  // The answer tells that the window took the ask, not only the socket.
  return socket.waitForReadyRead(timeout_ms) && socket.readAll().startsWith("ok");
}

InstanceServer::InstanceServer(const QString& name, std::function<void()> on_raise, QObject* parent)
    : QObject(parent), server_(new QLocalServer(this)), on_raise_(std::move(on_raise)) {
  // Only this user may connect.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(name)) {
    QLocalServer::removeServer(name);  // left by a program that ended without closing it
    server_->listen(name);
  }
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      socket->setReadBufferSize(64);  // one short line is all it may send
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->canReadLine()) return;
        const bool raise = socket->readLine() == kRaise;
        socket->write(raise ? "ok\n" : "?\n");
        // Sent before on_raise_ runs, so the asker need not wait for that call.
        socket->flush();
        if (raise) on_raise_();
      });
    }
  });
}

bool InstanceServer::listening() const { return server_->isListening(); }

}  // namespace tarnlow::ui
