// The two palettes, laid over Qt's Fusion style as one application style
// sheet: the style roles every widget of a kind shares, and the button
// roles Action, Stop and Save that buttons take through their "role"
// property.
#pragma once

#include <QColor>
#include <QString>

namespace tarnlow::ui {

struct Palette {
  bool dark = false;
  QColor bg, fg;
  QColor update_link;
  // The Activity Log: around it, its area, its text, its border.
  QColor log_surround, log_area, log_text, log_border;
  QColor toggle_bg;
};

// "dark" gives the dark palette, anything else the light one.
Palette palette_for(const QString& theme);

// The whole style sheet of a palette, with the row height of every table
// view in pixels.
QString style_sheet(const Palette& palette, int row_height);

// The colours of a status tag of the cameras table ("green", "yellow",
// "red", "gray"), background and text.
struct TagColors {
  QColor background, text;
};
TagColors tag_colors(const Palette& palette, const QString& tag);

}  // namespace tarnlow::ui
