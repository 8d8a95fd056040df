// A stand-in for the desktop's notification service on a session bus of a
// test's own: records each notification as a line "summary<TAB>body" in the
// file named by its argument, and makes FILE.ready once it owns the name.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>

namespace {

class Notifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  explicit Notifications(QString file) : file_(std::move(file)) {}

 public slots:
  uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
              const QString& summary, const QString& body, const QStringList& actions,
              const QVariantMap& hints, int expire_timeout) {
    static_cast<void>(app_name);
    static_cast<void>(replaces_id);
    static_cast<void>(app_icon);
    static_cast<void>(actions);
    static_cast<void>(hints);
    static_cast<void>(expire_timeout);
    QFile out(file_);
    if (out.open(QIODevice::Append)) {
      out.write((summary + QLatin1Char('\t') + body + QLatin1Char('\n')).toUtf8());
    }
    return ++last_id_;
  }
  QStringList GetCapabilities() { return {QStringLiteral("body")}; }

 private:
  QString file_;
  uint last_id_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s RECORD_FILE\n", argv[0]);
    return 2;
  }
  const QString file = QString::fromLocal8Bit(argv[1]);
  Notifications service(file);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                          QDBusConnection::ExportAllSlots) ||
      !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
    std::fprintf(stderr, "cannot serve on the session bus\n");
    return 1;
  }
  QFile ready(file + QStringLiteral(".ready"));
  if (!ready.open(QIODevice::WriteOnly)) return 1;
  ready.close();
  return app.exec();
}

#include "notification_service.moc"
