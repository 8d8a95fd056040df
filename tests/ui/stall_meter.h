// The longest wait of the user-interface thread between two turns of its
// event loop, while the meter lives: a timer that asks to run every few ms
// (5 unless told) notes the longest gap between its runs.
#pragma once

#include <QTimer>

#include <algorithm>
#include <chrono>

namespace tarnlow::testing {

// The longest stall a test allows: 100 ms, as the window promises (the
// benchmark measures it in a release build); three times that under
// AddressSanitizer, whose checks slow every step about so much.
#ifdef __SANITIZE_ADDRESS__
inline constexpr double kStallBudgetMs = 300;
#else
inline constexpr double kStallBudgetMs = 100;
#endif

class StallMeter {
 public:
  explicit StallMeter(int interval_ms = 5) {
    timer_.setInterval(interval_ms);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const auto now = std::chrono::steady_clock::now();
      longest_ = std::max(longest_, now - last_);
      last_ = now;
    });
    timer_.start();
  }
  double longest_ms() const { return std::chrono::duration<double, std::milli>(longest_).count(); }

 private:
  QTimer timer_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration longest_{};
};

}  // namespace tarnlow::testing
