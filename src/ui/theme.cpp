/*
 * Turns a theme name into a Palette, and a Palette into the application's style sheet and the
 * colour pairs for tags. The window looks up the palette from its theme variable, builds the sheet
 * from it and sets that on the whole application, so one string styles every page. Nothing is kept
 * between calls: the same palette and row height give the same text, and apply_theme relies on
 * this to skip setting a sheet that is already in place.
 */
#include "ui/theme.h"

namespace tarnlow::ui {

// The match is exact and case-sensitive: "dark" gives the dark palette, while "Dark", an empty
// name or an unknown one gives the light palette. The values are positional, so two colours
// swapped here would still compile and show up only on screen.
Palette palette_for(const QString& theme) {
  if (theme == QLatin1String("dark")) {
    return {true,
            QColor("#2d2d2d"),
            QColor("#ffffff"),
            QColor("#00a3ff"),
            QColor("#2d2d2d"),
            QColor("#1e1e1e"),
            QColor("#00ff00"),
            QColor("#555555"),
            QColor("#2d2d2d")};
  }
  return {false,
          QColor("#f0f0f0"),
          QColor("#000000"),
          QColor("#007acc"),
          QColor("#f0f0f0"),
          QColor("#ffffff"),
          QColor("#000000"),
          QColor("#cccccc"),
          QColor("#f0f0f0")};
}

// Builds the sheet by appending rules, from the general to the particular. Where two rules are
// equally specific Qt takes the later one, so the QWidget base has to stay first: moved down, it
// would take back the backgrounds of the entry fields and check boxes. row_height is in pixels;
// apply_theme passes 30 while the window is being built and 50 afterwards.
QString style_sheet(const Palette& p, int row_height) {
  const QString bg = p.bg.name();
  const QString fg = p.fg.name();
  QString sheet;
  // Base: every widget, and the entry fields of the dark palette.
  sheet += QStringLiteral(
               "QWidget { background-color: %1; color: %2; font-family: 'Nunito'; "
               "font-size: 12pt; }\n")
               .arg(bg, fg);
  // In the light palette these fields get no rule of their own and keep the base background.
  if (p.dark) {
    sheet += QStringLiteral(
        "QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QComboBox "
        "{ background-color: #4d4d4d; }\n");
  }
  // The header keeps its own sizes over the base font.
  sheet += QStringLiteral(
      "QLabel#lbl_title { font-size: 22pt; font-weight: bold; }\n"
      "QLabel#lbl_subtitle { font-size: 12pt; }\n"
      "QLabel#lbl_update_link { font-size: 11pt; font-weight: bold; }\n");
  // Tabs: the selected one is taller (20 px of vertical padding, not 10).
  sheet += QStringLiteral("QTabWidget::pane { background-color: %1; }\n").arg(bg);
  // The top margin of the unselected tabs makes up for their smaller padding: 10 + 10 + 20 px
  // equals the selected tab's 20 + 20 px, so their captions differ in place but the tabs take the
  // same height. Change one of these numbers and the others must follow. Hover leaves out the
  // selected tab, which therefore stays blue.
  sheet += QStringLiteral(
               "QTabBar::tab { background-color: %1; color: %2; padding: 10px 30px; "
               "font-size: 12pt; }\n"
               "QTabBar::tab:selected { background-color: #007acc; color: #ffffff; "
               "padding: 20px 30px; }\n"
               "QTabBar::tab:!selected { margin-top: 20px; }\n"
               "QTabBar::tab:hover:!selected { background-color: %3; color: %4; }\n")
               .arg(p.dark ? "#404040" : "#e0e0e0", p.dark ? "#ffffff" : "#000000",
                    p.dark ? "#404040" : "#d0d0d0", p.dark ? "#ffffff" : "#000000");
  // Tables.
  sheet += QStringLiteral(
               "QTreeView, QTableView { background-color: %1; color: %2; "
               "alternate-background-color: %1; font-size: 12pt; }\n"
               "QTreeView::item:selected, QTableView::item:selected { background-color: "
               "#007acc; %3 }\n"
               "QTreeView::item, QTableView::item { height: %4px; }\n"
               "QHeaderView::section { font-weight: bold; font-size: 12pt; }\n")
               .arg(p.dark ? "#333333" : "#ffffff", p.dark ? "#ffffff" : "#000000",
                    p.dark ? "" : "color: #ffffff;", QString::number(row_height));
  // Check boxes (their indicator is drawn by CheckBoxStyle).
  sheet +=
      QStringLiteral("QCheckBox { background-color: %1; color: %2; padding: 5px; }\n").arg(bg, fg);
  // Titled group boxes: the caption sits on the frame's top line, as a
  // labelled frame's does.
  sheet +=
      QStringLiteral(
          "QGroupBox { background-color: %1; color: %2; font-weight: bold; "
          "border: 1px solid %3; border-radius: 3px; margin-top: 0.8em; padding-top: 0.6em; }\n"
          "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; "
          "left: 10px; top: 0px; padding: 0 4px; background-color: %1; }\n")
          .arg(bg, fg, p.dark ? "#555555" : "#c8c8c8");
  // Scroll bars: a plain handle on the page's colour, no arrow buttons.
  sheet += QStringLiteral(
               "QScrollBar:vertical { background-color: %1; width: 12px; margin: 0; }\n"
               "QScrollBar:horizontal { background-color: %1; height: 12px; margin: 0; }\n"
               "QScrollBar::handle { background-color: %2; border-radius: 4px; margin: 2px; }\n"
               "QScrollBar::handle:vertical { min-height: 30px; }\n"
               "QScrollBar::handle:horizontal { min-width: 30px; }\n"
               "QScrollBar::handle:hover { background-color: %3; }\n"
               "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }\n"
               "QScrollBar::add-page, QScrollBar::sub-page { background: none; }\n")
               .arg(p.dark ? "#1e1e1e" : "#ffffff", p.dark ? "#5a5a5a" : "#c2c2c2",
                    p.dark ? "#777777" : "#a0a0a0");
  // Progress bars: a flat trough, the fill in the Save button's blue.
  sheet += QStringLiteral(
               "QProgressBar { background-color: %1; border: 1px solid %2; border-radius: 3px; }\n"
               "QProgressBar::chunk { background-color: #2196F3; border-radius: 2px; }\n")
               .arg(p.dark ? "#3a3a3a" : "#e8e8e8", p.dark ? "#555555" : "#c8c8c8");
  // Button roles, the same in both palettes.
  struct Role {
    // Compared with the button's dynamic "role" property, so the spelling must match exactly; a
    // button without a listed role keeps the base look.
    const char* name;
    const char* colour;
    const char* active;
  };
  for (const Role& role : {Role{"Action", "#4CAF50", "#45a049"}, Role{"Stop", "#f44336", "#d32f2f"},
                           Role{"Save", "#2196F3", "#1976D2"}}) {
    // For Save, %1 becomes Save, %2 #2196F3 and %3 #1976D2, the darker shade used for the bottom
    // edge, hover and pressed. The disabled rule comes last because it is as specific as the hover
    // one: where both apply, the button stays grey.
    sheet += QStringLiteral(
                 "QPushButton[role=\"%1\"] { background-color: %2; color: #ffffff; "
                 "font-weight: bold; font-size: 12pt; border: 1px solid %2; "
                 "border-bottom-color: %3; padding: 6px 12px; }\n"
                 "QPushButton[role=\"%1\"]:hover, QPushButton[role=\"%1\"]:pressed "
                 "{ background-color: %3; color: #ffffff; }\n"
                 "QPushButton[role=\"%1\"]:disabled { background-color: #9e9e9e; "
                 "border-color: #9e9e9e; }\n")
                 .arg(QString::fromLatin1(role.name), QString::fromLatin1(role.colour),
                      QString::fromLatin1(role.active));
  }
  return sheet;
}

// Tags are matched exactly, and the palette's dark flag alone picks the variant: deep shades
// paired with white, or pale ones paired with black.
TagColors tag_colors(const Palette& p, const QString& tag) {
  if (tag == QLatin1String("green")) {
    return p.dark ? TagColors{QColor("#1e4620"), Qt::white}
                  : TagColors{QColor("#d4edda"), Qt::black};
  }
  if (tag == QLatin1String("yellow")) {
    return p.dark ? TagColors{QColor("#bb8a0d"), Qt::white}
                  : TagColors{QColor("#fff3cd"), Qt::black};
  }
  if (tag == QLatin1String("red")) {
    return p.dark ? TagColors{QColor("#7d151a"), Qt::white}
                  : TagColors{QColor("#f8d7da"), Qt::black};
  }
  // An empty or unknown tag ends here with a neutral grey pair, so a misspelt tag shows as grey
  // and raises no error.
  return p.dark ? TagColors{QColor("#404040"), Qt::white} : TagColors{QColor("#e2e3e5"), Qt::black};
}

}  // namespace tarnlow::ui
