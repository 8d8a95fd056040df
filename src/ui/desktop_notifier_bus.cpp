#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include <cstdlib>
#include <filesystem>

#include "ui/desktop_notifier.h"

namespace tarnlow::ui {
namespace {

// Whether a session bus is there to be reached: without one, the bus
// library would try to start one (X11 autolaunch), which is not ours to do.
bool session_bus_known() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  return runtime != nullptr && *runtime != '\0' &&
         std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

class BusNotifier final : public DesktopNotifier {
 public:
  void notify(const QString& summary, const QString& body, bool failed) override {
    if (!session_bus_known()) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(failed ? 2 : 1));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("tarnlow"));
    // app_name, replaces_id, app_icon, summary, body, actions, hints,
    // expire_timeout (-1: the service's own). Services may read the body
    // as markup: a label's or a path's "<" stays text. Sent without waiting
    // for the reply: no service, no notification.
    call << QStringLiteral("Tarnlow") << 0u << QStringLiteral("tarnlow") << summary
         << body.toHtmlEscaped() << QStringList() << hints << -1;
    bus.send(call);
  }
};

}  // namespace

std::unique_ptr<DesktopNotifier> make_bus_notifier() { return std::make_unique<BusNotifier>(); }

}  // namespace tarnlow::ui
