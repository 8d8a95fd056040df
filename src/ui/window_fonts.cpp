#include "ui/window_fonts.h"

#include <QFontDatabase>
#include <QString>

#include <filesystem>

#include "base/app_paths.h"
#include "log/log.h"

namespace tarnlow::ui {

bool load_window_fonts() {
  bool all = true;
  for (const char* file : {"assets/fonts/Nunito-Regular.ttf", "assets/fonts/Nunito-Bold.ttf"}) {
    const std::filesystem::path path = resource_path(file);
    // addApplicationFont() returns -1 on failure.
    if (QFontDatabase::addApplicationFont(QString::fromStdString(path.string())) < 0) {
      log::root().warn("Window font unavailable, a substitute is shown: {}", path.string());
      all = false;
    }
  }
  return all;
}

}  // namespace tarnlow::ui
