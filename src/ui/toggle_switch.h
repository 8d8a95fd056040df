// An on/off switch drawn on its own 44 x 24 canvas, and the switch with a
// clickable caption.
#pragma once

#include <QFrame>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;

namespace tarnlow::ui {

// The caller's value that a switch writes: shared, and read back only by
// update_state(), so a handler can set it back after a failure.
using Variable = std::shared_ptr<QVariant>;

class ToggleSwitch : public QWidget {
 public:
  static constexpr int kWidth = 44;
  static constexpr int kHeight = 24;

  ToggleSwitch(QWidget* parent, Variable variable, std::function<void()> command = {},
               const QColor& bg_color = QColor(0xf0, 0xf0, 0xf0), QVariant on_value = true,
               QVariant off_value = false);

  // Flips the switch, writes on_value or off_value, redraws, then calls
  // the command.
  void toggle();
  // Takes the position from the variable: on exactly when it equals
  // on_value.
  void update_state();
  // The canvas around the track; the track and knob keep their colours.
  void set_bg(const QColor& color);

  bool is_on() const noexcept { return is_on_; }
  const Variable& variable() const noexcept { return variable_; }

  static inline const QColor bg_off{0xcc, 0xcc, 0xcc};
  static inline const QColor bg_on{0x00, 0x7a, 0xcc};
  static inline const QColor circle_color{0xff, 0xff, 0xff};

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  Variable variable_;
  std::function<void()> command_;
  QVariant on_value_;
  QVariant off_value_;
  QColor bg_color_;
  bool is_on_ = false;
};

// The switch, a 5 px gap and its caption; a click on the caption or the
// frame toggles as a click on the switch does.
class ToggleButton : public QFrame {
 public:
  ToggleButton(QWidget* parent, const QString& text, Variable variable,
               std::function<void()> command = {}, QVariant on_value = true,
               QVariant off_value = false);

  void set_bg(const QColor& color) { switch_->set_bg(color); }

  ToggleSwitch* toggle_switch() const noexcept { return switch_; }
  QLabel* label() const noexcept { return label_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ToggleSwitch* switch_;
  QLabel* label_;
};

}  // namespace tarnlow::ui
