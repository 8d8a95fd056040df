// The palette and the header logo of the window.
#include <QApplication>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QTreeWidget>

#include <filesystem>

#include "settings/app_paths.h"
#include "settings/log.h"
#include "ui/atlas_page.h"
#include "ui/check_box_style.h"
#include "ui/dashboard_page.h"
#include "ui/settings_page.h"
#include "ui/status_tags.h"
#include "ui/status_text.h"
#include "ui/tarnlow_gui.h"
#include "ui/theme.h"

namespace tarnlow::ui {

Palette TarnlowGUI::theme_palette() const { return palette_for(var_theme->toString()); }

void TarnlowGUI::apply_theme() {
  assert_ui_thread();
  const Palette palette = theme_palette();
  const bool dark = palette.dark;
  // One flat base for both palettes, selected again on every switch.
  // Set once (as the window's first step, before its widgets exist: setting
  // a style restyles every widget there is); a switch only recolours.
  if (auto* style = dynamic_cast<CheckBoxStyle*>(QApplication::style())) {
    style->set_dark(dark);
  } else {
    QApplication::setStyle(new CheckBoxStyle(dark));
  }
  // Table rows are 50 px once the palette is switched; the window's own
  // start-up sets them to 30 px after its first apply_theme, which comes to
  // the same as 30 px here while the window is being built.
  qApp->setStyleSheet(style_sheet(palette, constructed_ ? 50 : 30));

  if (lbl_update_link != nullptr) {
    lbl_update_link->setStyleSheet(QStringLiteral("color: %1; background-color: %2;")
                                       .arg(palette.update_link.name(), palette.bg.name()));
  }
  dashboard_page_->set_palette(palette);
  atlas_page_->set_palette(palette);
  settings_page_->set_palette(palette);
  // Writes nothing when the value is the stored one (the start-up's call
  // over a settings file that failed to load, above all).
  settings_.set("theme", dark ? "dark" : "light");
  update_header_logo();
}

void TarnlowGUI::update_header_logo() {
  if (logo_label == nullptr) return;
  const bool dark = theme_palette().dark;
  // A light logo on the dark palette, a dark one on the light palette.
  std::filesystem::path file =
      resource_path(dark ? "assets/logo_light.png" : "assets/logo_dark.png");
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) file = resource_path("assets/logo.png");
  logo_label->setPixmap(QPixmap());
  if (!std::filesystem::exists(file, ec)) return;  // no logo, and no error
  QImageReader reader(QString::fromStdString(file.string()));
  const QImage image = reader.read();
  if (image.isNull()) {
    log::root().error("Failed to load header logo: {}: {}", file.string(),
                      reader.errorString().toStdString());
    return;
  }
  logo_label->setPixmap(
      QPixmap::fromImage(image.scaled(80, 80, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
}

}  // namespace tarnlow::ui
