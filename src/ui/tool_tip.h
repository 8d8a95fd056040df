// A hover tip drawn as a rounded box 10 px above its widget (below it when
// there is no room above): shown 200 ms after the pointer enters the widget
// or one of its children, hidden once the pointer has left them all.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QTimer;

namespace tarnlow::ui {

class ToolTip : public QObject {
 public:
  ToolTip(QWidget* widget, QString text, QString theme = QStringLiteral("light"));
  ~ToolTip() override;

  // The next tip shown takes these colours; one already open keeps its own.
  void set_theme(const QString& theme) { theme_ = theme; }

  void enter();
  void leave();
  void _check_leave();
  void unschedule();
  void showtip();
  void hidetip();

  // The tip window while shown, else null.
  QWidget* tipwindow() const { return tipwindow_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _bind_widget_and_children(QWidget* widget);
  void schedule(int milliseconds, void (ToolTip::*action)());

  QPointer<QWidget> widget_;
  QString text_;
  QString theme_;
  QPointer<QWidget> tipwindow_;
  QTimer* timer_;  // the pending timer, if active
  void (ToolTip::*pending_)() = nullptr;
};

}  // namespace tarnlow::ui
