/*
 * Paints a round-cornered, bordered box and keeps one Qt text widget placed inside it. The base
 * class owns the shared steps: it takes the inner widget hidden, colours it, and at each resize to
 * a real size asks the subclass for a rectangle, places the widget there and shows it. Painting
 * draws the box from the same stored colours, so a recolouring has to reach both the inner widget
 * and the frame. The subclasses supply only the widget and its rectangle.
 */
#include "ui/rounded_frame.h"

#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QPlainTextEdit>

namespace tarnlow::ui {

void draw_round_rect(QPainter& painter, int x1, int y1, int x2, int y2, int radius,
                     const QColor& fill, const QColor& outline) {
  const int d = 2 * radius;
  // A canvas box from (x1, y1) to (x2, y2) spans x2 - x1 pixels; a 1 px
  // painter stroke of a w-wide rectangle spans w + 1, hence the - 1.
  auto box = [](int left, int top, int right, int bottom) {
    // For example, box(1, 1, 21, 21) gives a 19 x 19 rectangle whose stroke covers pixels 1 to 20.
    return QRect(left, top, right - left - 1, bottom - top - 1);
  };
  painter.save();
  painter.setPen(QPen(outline, 1));
  painter.setBrush(fill);
  painter.drawEllipse(box(x1, y1, x1 + d, y1 + d));
  painter.drawEllipse(box(x2 - d, y1, x2, y1 + d));
  painter.drawEllipse(box(x2 - d, y2 - d, x2, y2));
  painter.drawEllipse(box(x1, y2 - d, x1 + d, y2));
  painter.drawRect(box(x1 + radius, y1, x2 - radius, y2));
  painter.drawRect(box(x1, y1 + radius, x2, y2 - radius));
  painter.setPen(Qt::NoPen);
  // These two fills must come last, because they erase the oval and rectangle strokes that cross
  // the interior. Without a pen a rectangle covers exactly its own size, so one pixel is left on
  // each outer side: from (1, 1) to (99, 39) with radius 10, this one covers rows 2 to 37 and the
  // border stays on rows 1 and 38.
  painter.drawRect(QRect(x1 + radius, y1 + 1, x2 - x1 - d, y2 - y1 - 2));
  painter.drawRect(QRect(x1 + 1, y1 + radius, x2 - x1 - 2, y2 - y1 - d));
  painter.restore();
}

RoundedFrame::RoundedFrame(QWidget* parent, QWidget* inner, const RoundedColors& colors, int radius)
    : QFrame(parent), inner_(inner), colors_(colors), radius_(radius) {
  // As a child the widget is deleted with the frame. It is not placed here, since inner_geometry
  // is still pure virtual while the base is being constructed.
  inner_->setParent(this);
  inner_->hide();  // shown once the frame has a real size
  apply_inner_colors();
}

void RoundedFrame::set_colors(const QColor& parent_bg, const QColor& bg_entry,
                              const QColor& fg_entry, const QColor& border) {
  colors_ = {parent_bg, bg_entry, fg_entry, border};
  apply_inner_colors();
  // The inner widget has its new colours already; this repaints the border and the surroundings.
  update();
}

void RoundedFrame::apply_inner_colors() {
  QPalette palette = inner_->palette();
  palette.setColor(QPalette::Base, colors_.bg);
  palette.setColor(QPalette::Window, colors_.bg);
  palette.setColor(QPalette::Text, colors_.fg);
  palette.setColor(QPalette::WindowText, colors_.fg);
  inner_->setPalette(palette);
  inner_->setAutoFillBackground(true);
  // Its own style sheet, so that the application's palette sheet does not
  // paint over these colours.
  inner_->setStyleSheet(QStringLiteral("background-color: %1; color: %2; border: none;")
                            .arg(colors_.bg.name(), colors_.fg.name()));
}

void RoundedFrame::paintEvent(QPaintEvent*) {
  const int w = width();
  const int h = height();
  if (w <= 0 || h <= 0) return;
  QPainter painter(this);
  painter.fillRect(rect(), colors_.parent_bg);
  draw_round_rect(painter, 1, 1, w - 1, h - 1, radius_, colors_.bg, colors_.border);
}

void RoundedFrame::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  if (width() <= 0 || height() <= 0) return;
  inner_->setGeometry(inner_geometry(width(), height()));
  inner_->show();
}

// The base is constructed before the entry member, so inner() already returns the line edit made
// here.
RoundedEntry::RoundedEntry(QWidget* parent, const QFont& font, const RoundedColors& colors,
                           int radius)
    : RoundedFrame(parent, new QLineEdit, colors, radius), entry(static_cast<QLineEdit*>(inner())) {
  entry->setFrame(false);
  entry->setFont(font);
}

QRect RoundedEntry::inner_geometry(int w, int h) const {
  // With radius 10, a 200 x 30 frame gives the entry 180 x 20 at (8, 5).
  return {radius() - 2, 5, w - 2 * radius(), h - 10};
}

RoundedText::RoundedText(QWidget* parent, const QFont& font, const RoundedColors& colors,
                         int radius)
    : RoundedFrame(parent, new QPlainTextEdit, colors, radius),
      text_widget(static_cast<QPlainTextEdit*>(inner())) {
  text_widget->setFrameShape(QFrame::NoFrame);
  text_widget->setFont(font);
  text_widget->setWordWrapMode(QTextOption::WordWrap);
}

QRect RoundedText::inner_geometry(int w, int h) const {
  // Insetting by the full radius on every side keeps the text clear of the corner curves: 200 x
  // 100 with radius 10 leaves 180 x 80.
  return {radius(), radius(), w - 2 * radius(), h - 2 * radius()};
}

}  // namespace tarnlow::ui
