/*
 * Shows and hides the tip from pointer events, through one single-shot timer and one pending
 * action. Each enter or leave cancels what was waiting before it schedules its own step, so a show
 * and a leave check never wait together. Both the watched widget and the tip window are held by
 * guarded pointers, as either may be deleted by its Qt parent first.
 */
#include "ui/tool_tip.h"

#include <QCursor>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <algorithm>

#include "ui/rounded_frame.h"

namespace tarnlow::ui {
namespace {

// Used for measuring in showtip() and for drawing in TipWindow; if the two differed, lines would
// break in other places than the box was sized for.
constexpr int kWrap = 350;
constexpr int kRadius = 12;

QFont tip_font() { return QFont(QStringLiteral("Nunito"), 10); }

struct TipColors {
  QColor background, text, border;
};

TipColors colors_for(const QString& theme) {
  if (theme == QLatin1String("dark"))
    return {QColor("#333333"), QColor("#ffffff"), QColor("#555555")};
  return {QColor("#ffffe0"), QColor("#000000"), QColor("#cccccc")};
}

class TipWindow : public QWidget {
 public:
  TipWindow(QWidget* owner, QString text, TipColors colors, QSize size)
      : QWidget(owner, Qt::ToolTip | Qt::FramelessWindowHint),
        text_(std::move(text)),
        colors_(colors) {
#ifdef _WIN32
    // Outside the rounded shape the desktop shows through.
    setAttribute(Qt::WA_TranslucentBackground);
#endif
    setFixedSize(size);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
#ifndef _WIN32
    // Without a translucent window the corners outside the rounded shape would stay unpainted, so
    // they take the tip's background.
    painter.fillRect(rect(), colors_.background);
#endif
    draw_round_rect(painter, 0, 0, width(), height(), kRadius, colors_.background, colors_.border);
    painter.setPen(colors_.text);
    painter.setFont(tip_font());
    painter.drawText(QRect(10, 8, kWrap, height()), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                     text_);
  }

 private:
  QString text_;
  TipColors colors_;
};

}  // namespace

ToolTip::ToolTip(QWidget* widget, QString text, QString theme)
    : QObject(widget), widget_(widget), text_(std::move(text)), theme_(std::move(theme)) {
  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  connect(timer_, &QTimer::timeout, this, [this] {
    // Cleared before the call, so that an action which schedules another one does not have it
    // wiped afterwards.
    const auto action = std::exchange(pending_, nullptr);
    if (action) (this->*action)();
  });
  _bind_widget_and_children(widget);
}

ToolTip::~ToolTip() { hidetip(); }

void ToolTip::_bind_widget_and_children(QWidget* widget) {
  // Beside the widgets' own handling: an event filter replaces nothing.
  widget->installEventFilter(this);
  // Reaches children at any depth, but only those that exist now; one added later does not trigger
  // the tip.
  for (QWidget* child : widget->findChildren<QWidget*>()) child->installEventFilter(this);
}

bool ToolTip::eventFilter(QObject*, QEvent* event) {
  if (event->type() == QEvent::Enter) enter();
  if (event->type() == QEvent::Leave) leave();
  return false;
}

void ToolTip::schedule(int milliseconds, void (ToolTip::*action)()) {
  pending_ = action;
  timer_->start(milliseconds);
}

void ToolTip::enter() {
  unschedule();
  if (!tipwindow_) schedule(200, &ToolTip::showtip);
}

void ToolTip::leave() {
  unschedule();
  // The short delay lets the pointer cross from the widget to a child, whose enter event then
  // cancels this check.
  schedule(100, &ToolTip::_check_leave);
}

void ToolTip::_check_leave() {
  QWidget* widget = widget_;  // read once: the guarded pointer may clear
  if (widget == nullptr) return hidetip();
  const QPoint pointer = QCursor::pos();
  // Measured in screen coordinates when the timer fires. A widget 80 wide at x 100 counts up to x
  // 180.
  const QRect area(widget->mapToGlobal(QPoint(0, 0)), widget->size());
  // Edges included: moving between the widget and its children keeps it.
  if (pointer.x() >= area.left() && pointer.x() <= area.left() + area.width() &&
      pointer.y() >= area.top() && pointer.y() <= area.top() + area.height()) {
    return;
  }
  hidetip();
}

void ToolTip::unschedule() {
  timer_->stop();
  pending_ = nullptr;
}

void ToolTip::showtip() {
  QWidget* widget = widget_;
  if (tipwindow_ || text_.isEmpty() || widget == nullptr) return;
  const QRect text_box =
      QFontMetrics(tip_font()).boundingRect(QRect(0, 0, kWrap, 1 << 20), Qt::TextWordWrap, text_);
  // The margins are twice the 10 and 8 px offsets of the drawn text. A text box of 120 x 17 gives
  // a tip of 140 x 33, and one 20 wide is raised from 40 to 50.
  const int w = std::max(text_box.width() + 20, 50);
  const int h = std::max(text_box.height() + 16, 25);
  const QPoint top_left = widget->mapToGlobal(QPoint(0, 0));
  int y = top_left.y() - h - 10;
  // With the widget's top at y 30 and a tip 33 high, y is -13, so the tip goes below: for a widget
  // 24 high, at 64.
  if (y < 0) y = top_left.y() + widget->height() + 10;
  tipwindow_ = new TipWindow(widget, text_, colors_for(theme_), QSize(w, h));
  tipwindow_->move(top_left.x(), y);
  tipwindow_->show();
}

void ToolTip::hidetip() {
  if (tipwindow_) delete tipwindow_.data();
  tipwindow_ = nullptr;
}

}  // namespace tarnlow::ui
