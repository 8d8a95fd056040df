// How far a wheel turn scrolls the pages that scroll by steps.
#pragma once

#include <QPoint>

namespace tarnlow::ui {

// Pixels to scroll for a wheel event (positive: down): the pixel delta
// where the system gives one (trackpads; macOS for every device), else
// whole notches of 120 in the angle delta, step pixels each. A part of a
// notch scrolls nothing (truncated toward zero).
inline int wheel_pixels(QPoint pixel_delta, QPoint angle_delta, int step) {
  if (pixel_delta.y() != 0) return -pixel_delta.y();
  return -(angle_delta.y() / 120) * step;
}

}  // namespace tarnlow::ui
