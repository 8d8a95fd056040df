// A status label's text in one of the named colours ("red", "green",
// "blue"), as the Dashboard and the Atlas show their state. The light
// palette shows the names' own colours; on the dark one those fall near
// 3:1 contrast, so it shows lighter tints of the same hues that reach 4.5:1
// on its background.
#pragma once

#include <QLabel>
#include <QString>
#include <QVariant>

namespace tarnlow::ui {

inline QString status_colour(const QString& name, bool dark) {
  if (!dark) return name;
  if (name == QLatin1String("red")) return QStringLiteral("#ff6b6b");
  if (name == QLatin1String("green")) return QStringLiteral("#4cbb4c");
  if (name == QLatin1String("blue")) return QStringLiteral("#6ea8ff");
  return name;
}

// The label keeps the colour's name, so that a palette switch can show it
// again in the new palette (restyle_status).
inline void set_status(QLabel* label, const QString& text, const QString& colour, bool dark) {
  label->setText(text);
  label->setProperty("status_colour", colour);
  label->setStyleSheet(QStringLiteral("color: %1;").arg(status_colour(colour, dark)));
}

inline void restyle_status(QLabel* label, bool dark) {
  const QString colour = label->property("status_colour").toString();
  if (!colour.isEmpty()) set_status(label, label->text(), colour, dark);
}

}  // namespace tarnlow::ui
