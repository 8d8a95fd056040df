// Qt's Fusion style with the palette's check boxes: a 20 px square, #007acc
// with a white mark when ticked, #404040 (dark) or white (light) when not.
// The style sheet cannot draw a mark without an image file, so the box is
// drawn here.
#pragma once

#include <QProxyStyle>

namespace tarnlow::ui {

class CheckBoxStyle : public QProxyStyle {
 public:
  explicit CheckBoxStyle(bool dark);

  // The palette's colours for the boxes drawn from now on.
  void set_dark(bool dark) { dark_ = dark; }

  int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr) const override;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;

 private:
  bool dark_;
};

}  // namespace tarnlow::ui
