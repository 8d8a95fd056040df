/*
 * Paints the switch and leads every left click, on the switch, the caption or the frame, to the
 * same toggle(). The shared variable holds the value and is_on_ is the position painted from it,
 * so a change made to the variable from outside shows only after update_state().
 */
#include "ui/toggle_switch.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace tarnlow::ui {
namespace {

// The track as four items without outline: two end ovals and two
// rectangles, as a canvas draws a rounded bar.
void draw_rounded_bar(QPainter& painter, int x1, int y1, int x2, int y2, int radius) {
  // For the track, 2,2 to 42,22 with radius 10, d is 20: the ovals start at x 2 and 22, the first
  // rectangle fills x 12 to 32 between them, and the second has no height.
  const int d = 2 * radius;
  painter.drawEllipse(QRect(x1, y1, d, d));
  painter.drawEllipse(QRect(x2 - d, y1, d, d));
  painter.drawRect(QRect(x1 + radius, y1, x2 - x1 - d, y2 - y1));
  painter.drawRect(QRect(x1, y1 + radius, x2 - x1, y2 - y1 - d));
}

}  // namespace

ToggleSwitch::ToggleSwitch(QWidget* parent, Variable variable, std::function<void()> command,
                           const QColor& bg_color, QVariant on_value, QVariant off_value)
    : QWidget(parent),
      variable_(variable ? std::move(variable) : std::make_shared<QVariant>()),
      command_(std::move(command)),
      on_value_(std::move(on_value)),
      off_value_(std::move(off_value)),
      bg_color_(bg_color) {
  setFixedSize(kWidth, kHeight);
  setCursor(Qt::PointingHandCursor);
  // Takes the starting position without calling the command. A value that equals neither on_value
  // nor off_value shows as off.
  is_on_ = *variable_ == on_value_;
}

void ToggleSwitch::toggle() {
  is_on_ = !is_on_;
  *variable_ = is_on_ ? on_value_ : off_value_;
  update_state();
  // Called last, so the handler finds the new value in the variable and can write the old one back
  // and call update_state().
  if (command_) command_();
}

void ToggleSwitch::update_state() {
  is_on_ = *variable_ == on_value_;
  update();
}

void ToggleSwitch::set_bg(const QColor& color) {
  bg_color_ = color;
  update();
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), bg_color_);
  painter.setPen(Qt::NoPen);
  painter.setBrush(is_on_ ? bg_on : bg_off);
  draw_rounded_bar(painter, 2, 2, 42, 22, 10);
  painter.setBrush(circle_color);
  // The knob is 16 wide, so it covers x 4 to 20 when off and 22 to 38 when on, inside the track
  // both times.
  const int x = is_on_ ? 22 : 4;
  painter.drawEllipse(QRect(x, 4, 16, 16));
}

void ToggleSwitch::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) toggle();
}

ToggleButton::ToggleButton(QWidget* parent, const QString& text, Variable variable,
                           std::function<void()> command, QVariant on_value, QVariant off_value)
    : QFrame(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(5);
  switch_ = new ToggleSwitch(this, std::move(variable), std::move(command),
                             QColor(0xf0, 0xf0, 0xf0), std::move(on_value), std::move(off_value));
  layout->addWidget(switch_);
  label_ = new QLabel(text, this);
  label_->setCursor(Qt::PointingHandCursor);
  // The caption covers part of the frame and receives the presses there itself, so they are caught
  // by a filter.
  label_->installEventFilter(this);
  layout->addWidget(label_);
  layout->addStretch(1);
}

void ToggleButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) switch_->toggle();
}

bool ToggleButton::eventFilter(QObject* watched, QEvent* event) {
  if (watched == label_ && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    switch_->toggle();
    // Ends the press here. Passed on, it could reach the frame's own handler and toggle a second
    // time, back to where it was.
    return true;
  }
  return QFrame::eventFilter(watched, event);
}

}  // namespace tarnlow::ui
