// Timing helpers of the window's benchmark programs.
#pragma once

#include <QElapsedTimer>

#include <algorithm>
#include <vector>

// Needs at least one value. Sorts its own copy; an even count averages the middle two, so 4, 1, 3,
// 2 gives 2.5.
inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The timer must already be started, and reading it leaves it running.
inline double seconds_of(const QElapsedTimer& timer) {
  return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}
