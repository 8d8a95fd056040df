/*
 * Only two style queries are answered here: the indicator's size, which layouts reserve, and its
 * painting, which fills whatever rectangle the option carries. Everything else goes to the wrapped
 * base style. The dark flag is read at each paint, so a change shows at the next repaint.
 */
#include "ui/check_box_style.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

namespace tarnlow::ui {

CheckBoxStyle::CheckBoxStyle(bool dark)
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), dark_(dark) {}

int CheckBoxStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                               const QWidget* widget) const {
  if (metric == PM_IndicatorWidth || metric == PM_IndicatorHeight) return 20;
  return QProxyStyle::pixelMetric(metric, option, widget);
}

void CheckBoxStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                  QPainter* painter, const QWidget* widget) const {
  if (element != PE_IndicatorCheckBox) {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    return;
  }
  const bool ticked = (option->state & State_On) != 0;
  // The 1 px outline is centred on the edge, so a 20 px indicator gives a 19 px box, keeping the
  // right and bottom strokes inside the rectangle.
  const QRect box = option->rect.adjusted(0, 0, -1, -1);
  // The painter is the caller's: its pen, brush and hint are put back at the end.
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, true);
  painter->setPen(QPen(ticked ? QColor("#007acc") : QColor(dark_ ? "#555555" : "#999999"), 1));
  painter->setBrush(ticked ? QColor("#007acc") : QColor(dark_ ? "#404040" : "#ffffff"));
  painter->drawRoundedRect(box, 2, 2);
  if (ticked) {
    QPainterPath mark;
    const QRectF r = box;
    // Fractions let the mark scale: in a 19 px box it starts at (4.18, 9.88), turns at (7.98,
    // 13.68) and ends at (14.82, 5.7).
    mark.moveTo(r.left() + r.width() * 0.22, r.top() + r.height() * 0.52);
    mark.lineTo(r.left() + r.width() * 0.42, r.top() + r.height() * 0.72);
    mark.lineTo(r.left() + r.width() * 0.78, r.top() + r.height() * 0.30);
    painter->setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // drawPath would otherwise fill the open path as a closed triangle.
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(mark);
  }
  painter->restore();
}

}  // namespace tarnlow::ui
