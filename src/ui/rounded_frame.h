// A single-line entry and a multi-line text view inside a rounded border,
// redrawn from scratch at every size change.
#pragma once

#include <QColor>
#include <QFont>
#include <QFrame>

class QLineEdit;
class QPlainTextEdit;

namespace tarnlow::ui {

// The colours of a rounded widget.
struct RoundedColors {
  QColor parent_bg{0xf0, 0xf0, 0xf0};  // around the rounded shape
  QColor bg{0xff, 0xff, 0xff};         // inside it
  QColor fg{0x00, 0x00, 0x00};         // the text and the insertion cursor
  QColor border{0xcc, 0xcc, 0xcc};
};

class RoundedFrame : public QFrame {
 public:
  // parent_bg, bg_entry, fg_entry, border: recolours and redraws.
  void set_colors(const QColor& parent_bg, const QColor& bg_entry, const QColor& fg_entry,
                  const QColor& border);

  int radius() const noexcept { return radius_; }
  const RoundedColors& colors() const noexcept { return colors_; }

 protected:
  RoundedFrame(QWidget* parent, QWidget* inner, const RoundedColors& colors, int radius);

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // Where the inner widget goes for a frame of w x h.
  virtual QRect inner_geometry(int w, int h) const = 0;
  QWidget* inner() const noexcept { return inner_; }

 private:
  void apply_inner_colors();

  QWidget* inner_;
  RoundedColors colors_;
  int radius_;
};

class RoundedEntry : public RoundedFrame {
 public:
  explicit RoundedEntry(QWidget* parent, const QFont& font = QFont(QStringLiteral("Nunito"), 12),
                        const RoundedColors& colors = {}, int radius = 10);
  QLineEdit* entry;

 protected:
  QRect inner_geometry(int w, int h) const override;
};

class RoundedText : public RoundedFrame {
 public:
  explicit RoundedText(QWidget* parent, const QFont& font = QFont(QStringLiteral("Nunito"), 12),
                       const RoundedColors& colors = {}, int radius = 10);
  QPlainTextEdit* text_widget;

 protected:
  QRect inner_geometry(int w, int h) const override;
};

// The rounded shape from (x1, y1) to (x2, y2): four corner ovals and two
// rectangles, filled and outlined, then two inner rectangles in the fill
// colour that cover the inner strokes, leaving the outer border.
void draw_round_rect(QPainter& painter, int x1, int y1, int x2, int y2, int radius,
                     const QColor& fill, const QColor& outline);

}  // namespace tarnlow::ui
