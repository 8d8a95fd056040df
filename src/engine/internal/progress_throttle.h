// Passes a job's progress on at most every 100 ms, and at once when the
// phase changes, so that a job of many small files does not flood the
// window's event queue.
#pragma once

#include <chrono>
#include <utility>

#include "engine/job_progress.h"

namespace tarnlow::engine::internal {

class ProgressThrottle {
 public:
  static constexpr std::chrono::milliseconds kInterval{100};

  ProgressThrottle(ProgressCallback callback, JobProgress start)
      : callback_(std::move(callback)), progress_(std::move(start)) {}

  JobProgress& progress() noexcept { return progress_; }

  // Enters a phase of the job and reports it at once.
  void enter(JobPhase phase) {
    progress_.phase = phase;
    report(true);
  }

  // Copying and verifying take turns for every file: the change alone is
  // not worth a report.
  void set_phase(JobPhase phase) noexcept { progress_.phase = phase; }

  // Reports what progress() holds when the interval has passed (or force).
  void report(bool force = false) {
    if (!callback_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - last_ < kInterval) return;
    last_ = now;
    callback_(progress_);
  }

 private:
  ProgressCallback callback_;
  JobProgress progress_;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace tarnlow::engine::internal
