// Tarnlow with its window. Without a display it says so and names the
// console program, which runs the same engine headless.
#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/app_paths.h"
#include "base/instance_lock.h"
#include "engine/gps.h"
#include "log/log.h"
#include "platform/platform_utils.h"
#include "settings/settings_manager.h"
#include "ui/dashboard_page.h"
#include "ui/first_frame_probe.h"
#include "ui/single_instance.h"
#include "ui/tarnlow_gui.h"
#include "ui/window_fonts.h"

namespace {

// Qt aborts when it finds no display; say why first.
bool display_available() {
#if defined(__linux__) || defined(__FreeBSD__)
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
#else
  return true;
#endif
}

void set_window_icon(QApplication& app) {
  try {
#ifdef _WIN32
    const std::filesystem::path icon = tarnlow::resource_path("assets/logo.ico");
#else
    const std::filesystem::path icon = tarnlow::resource_path("assets/logo.png");
#endif
    std::error_code ec;
    if (!std::filesystem::exists(icon, ec)) return;  // no icon, and no error
    const QIcon loaded(QString::fromStdString(icon.string()));
    if (loaded.isNull()) throw std::runtime_error("cannot read " + icon.string());
    app.setWindowIcon(loaded);
  } catch (const std::exception& e) {
    tarnlow::log::root().error("Failed to load icon: {}", e.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!display_available()) {
    std::fputs(
        "Tarnlow needs a display for its window (no DISPLAY or WAYLAND_DISPLAY is set).\n"
        "To ingest cards without a window, run tarnlow-console.\n",
        stderr);
    return 1;
  }
  namespace settings_ns = tarnlow::settings;
  // One Tarnlow per settings file: a second one would write over the
  // first's settings and copy its cards again.
  const std::filesystem::path settings_file = settings_ns::default_settings_file();
  const tarnlow::InstanceLock lock(settings_file);
  const QString server_name = tarnlow::ui::instance_server_name(settings_file);
  if (lock.outcome() == tarnlow::InstanceLock::Outcome::kHeld) {
    QApplication app(argc, argv);
    const std::string message = tarnlow::already_running_message(settings_file);
    if (tarnlow::ui::raise_running_instance(server_name)) {
      std::fprintf(stderr, "%s Its window was brought to the front.\n", message.c_str());
      return 0;
    }
    // The other one is the console program, which has no window to show.
    std::fprintf(stderr, "%s Close it first.\n", message.c_str());
    QMessageBox::information(nullptr, QStringLiteral("Tarnlow"),
                             QString::fromStdString(message + " Close it first."));
    return 1;
  }

  // Shared with the monitor thread, which keeps it while a read of a dead
  // card holds it past the window's end.
  const auto settings = std::make_shared<settings_ns::SettingsManager>(
      settings_file, settings_ns::default_settings(settings_ns::current_defaults_context()));
  tarnlow::log::init_logging();
  if (lock.outcome() == tarnlow::InstanceLock::Outcome::kUnusable) {
    tarnlow::log::root().warn("Cannot tell whether another Tarnlow runs: {}", lock.error());
  }
  tarnlow::engine::init_metadata_reader();
  tarnlow::platform::set_dpi_awareness();

  QApplication app(argc, argv);
  set_window_icon(app);
  tarnlow::ui::load_window_fonts();
  tarnlow::ui::TarnlowGUI gui(settings);
  const tarnlow::ui::InstanceServer server(server_name, [&gui] { gui.focus_window(); });
  // The start-up benchmark's probe (bench/window_bench.py).
  if (std::getenv("TARNLOW_FIRST_FRAME_PROBE") != nullptr) tarnlow::ui::probe_first_frame(&gui);
  gui.show();
  gui.start();
  const int status = QApplication::exec();
  // Closing stopped the monitor thread, or gave up on it after two seconds:
  // a read from a dead card that the system does not give back. The
  // program ends now, without waiting for that read and without tearing
  // down what the thread still uses.
  if (gui.dashboard_page()->monitor_thread_running()) {
    tarnlow::log::root().warn("A card's read did not return; Tarnlow ends without waiting for it.");
    tarnlow::log::root().flush();
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}
