// The card's read speed over the last few seconds, and the time left at
// that speed: steady enough to read, quick enough to follow a slower card
// or a destination that stalls.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace tarnlow::progress {

class SpeedMeter {
 public:
  using Clock = std::chrono::steady_clock;
  // The span the speed is averaged over, and the least span it is told for.
  static constexpr std::chrono::milliseconds kWindow{5000};
  static constexpr std::chrono::milliseconds kLeastSpan{1000};

  // bytes: all read so far; fewer than before starts again.
  void add(Clock::time_point at, std::uint64_t bytes);
  void clear() { samples_.clear(); }

  // Bytes a second, once the samples span kLeastSpan.
  std::optional<double> bytes_per_second() const;
  // At that speed; none without a speed, or with a speed of nothing.
  std::optional<std::chrono::seconds> time_left(std::uint64_t bytes_left) const;

 private:
  struct Sample {
    Clock::time_point at;
    std::uint64_t bytes;
  };
  std::deque<Sample> samples_;
};

}  // namespace tarnlow::progress
