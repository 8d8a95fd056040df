// A status label's text in one of the named colours ("red", "green",
// "blue"), as the Dashboard and the Atlas show their state.
#pragma once

#include <QLabel>
#include <QString>

namespace tarnlow::ui {

inline void set_status(QLabel* label, const QString& text, const QString& colour) {
  label->setText(text);
  label->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
}

}  // namespace tarnlow::ui
