// A desktop notification for a card's end: on Linux through the desktop's
// notification service on the session bus, on Windows and macOS as the
// system tray's message. Nothing where the desktop has neither; never an
// error, never a wait.
#pragma once

#include <QString>

#include <memory>

class QWidget;

namespace tarnlow::ui {

class DesktopNotifier {
 public:
  virtual ~DesktopNotifier() = default;
  virtual void notify(const QString& summary, const QString& body, bool failed) = 0;
};

// The session bus's org.freedesktop.Notifications, if there is a bus (a
// bus is never started for it).
std::unique_ptr<DesktopNotifier> make_bus_notifier();
// A tray icon of the window's, shown while there is a message to show.
std::unique_ptr<DesktopNotifier> make_tray_notifier(QWidget* window);
// This platform's.
std::unique_ptr<DesktopNotifier> make_desktop_notifier(QWidget* window);

}  // namespace tarnlow::ui
