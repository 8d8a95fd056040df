// A second start of the window brings the running one to the front: the
// running window listens on a local socket named after its settings file,
// and the second start asks it to come forward before it exits.
#pragma once

#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>

class QLocalServer;

namespace tarnlow::ui {

// The socket's name: one per user and settings file.
QString instance_server_name(const std::filesystem::path& settings_file);

// Asks the window listening on name to come to the front; false when no
// window answers within timeout_ms (the other program is the console, or
// the platform has no such socket).
bool raise_running_instance(const QString& name, int timeout_ms = 2000);

// Listens on name for as long as it lives, calling on_raise for each ask.
// Only the holder of the settings file's lock may make one: it removes a
// socket left behind by a program that crashed.
class InstanceServer : public QObject {
 public:
  InstanceServer(const QString& name, std::function<void()> on_raise, QObject* parent = nullptr);
  bool listening() const;

 private:
  QLocalServer* server_;
  std::function<void()> on_raise_;
};

}  // namespace tarnlow::ui
