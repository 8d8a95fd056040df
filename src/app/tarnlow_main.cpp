// Tarnlow with its window. Without a display it says so and names the
// console program, which runs the same engine headless.
#include <QApplication>
#include <QFileInfo>
#include <QIcon>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "engine/gps.h"
#include "platform/platform_utils.h"
#include "settings/app_paths.h"
#include "settings/log.h"
#include "settings/settings_manager.h"
#include "ui/first_frame_probe.h"
#include "ui/tarnlow_gui.h"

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
  tarnlow::settings::SettingsManager settings;
  tarnlow::log::init_logging();
  tarnlow::engine::init_metadata_reader();
  tarnlow::platform::set_dpi_awareness();

  QApplication app(argc, argv);
  set_window_icon(app);
  tarnlow::ui::TarnlowGUI gui(settings);
  // The start-up benchmark's probe (bench/window_bench.py).
  if (std::getenv("TARNLOW_FIRST_FRAME_PROBE") != nullptr) tarnlow::ui::probe_first_frame(&gui);
  gui.show();
  return QApplication::exec();
}
