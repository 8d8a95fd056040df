/*
 * Keeps a short run of timed byte totals and derives the speed from its oldest and newest entries,
 * and the time left from that speed.
 */
#include "progress/speed_meter.h"

#include <cmath>

namespace tarnlow::progress {

void SpeedMeter::add(Clock::time_point at, std::uint64_t bytes) {
  // A smaller total or an earlier time would make the differences below negative, and the unsigned
  // byte count would wrap.
  if (!samples_.empty() && (bytes < samples_.back().bytes || at < samples_.back().at)) {
    samples_.clear();
  }
  samples_.push_back({at, bytes});
  // Keeps one sample older than the window, so the span stays a whole window.
  while (samples_.size() > 2 && at - samples_[1].at >= kWindow) samples_.pop_front();
}

std::optional<double> SpeedMeter::bytes_per_second() const {
  if (samples_.size() < 2) return std::nullopt;
  const std::chrono::duration<double> span = samples_.back().at - samples_.front().at;
  if (span < kLeastSpan) return std::nullopt;
  return static_cast<double>(samples_.back().bytes - samples_.front().bytes) / span.count();
}

std::optional<std::chrono::seconds> SpeedMeter::time_left(std::uint64_t bytes_left) const {
  const std::optional<double> speed = bytes_per_second();
  if (!speed || *speed <= 0) return std::nullopt;
  // Rounded up: 100 bytes left at 30 a second give 4 s, not 3.
  return std::chrono::seconds(
      static_cast<std::int64_t>(std::ceil(static_cast<double>(bytes_left) / *speed)));
}

}  // namespace tarnlow::progress
