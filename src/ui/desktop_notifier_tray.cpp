// Built on every platform, so that it keeps compiling where it is not the
// one used (Linux uses the notification service).
#include <QIcon>
#include <QSystemTrayIcon>
#include <QWidget>

#include "ui/desktop_notifier.h"

namespace tarnlow::ui {
namespace {

class TrayNotifier final : public DesktopNotifier {
 public:
  explicit TrayNotifier(QWidget* window) : window_(window) {}

  void notify(const QString& summary, const QString& body, bool failed) override {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    if (icon_ == nullptr) {
      icon_ = new QSystemTrayIcon(window_->windowIcon(), window_);
      icon_->setToolTip(QStringLiteral("Tarnlow"));
      // A click on the message brings the window forward.
      QObject::connect(icon_, &QSystemTrayIcon::messageClicked, window_, [window = window_] {
        window->showNormal();
        window->raise();
        window->activateWindow();
      });
    }
    icon_->show();
    icon_->showMessage(summary, body,
                       failed ? QSystemTrayIcon::Critical : QSystemTrayIcon::Information);
  }

 private:
  QWidget* window_;
  QSystemTrayIcon* icon_ = nullptr;  // the window's child
};

}  // namespace

std::unique_ptr<DesktopNotifier> make_tray_notifier(QWidget* window) {
  return std::make_unique<TrayNotifier>(window);
}

std::unique_ptr<DesktopNotifier> make_desktop_notifier(QWidget* window) {
#if defined(__linux__)
  static_cast<void>(window);
  return make_bus_notifier();
#else
  return make_tray_notifier(window);
#endif
}

}  // namespace tarnlow::ui
