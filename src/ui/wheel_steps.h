// How far a wheel turn scrolls the pages that scroll by whole steps.
#pragma once

namespace tarnlow::ui {

// Steps to scroll for a wheel delta (positive: down). macOS reports its
// deltas in steps already; elsewhere a notch is 120 and a part of a notch
// scrolls nothing (truncated toward zero).
inline int wheel_steps(int delta) {
#ifdef __APPLE__
  return -delta;
#else
  return -(delta / 120);
#endif
}

}  // namespace tarnlow::ui
