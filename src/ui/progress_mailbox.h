// The newest progress report of the copy job, handed from the job's thread
// to the window: the job never waits for the window, and the window takes
// at most one report per post, whatever the job sends.
#pragma once

#include <optional>
#include <utility>

#include "base/mutex.h"
#include "engine/job_progress.h"

namespace tarnlow::ui {

class ProgressMailbox {
 public:
  // The job's thread: keeps the report; true when the window must be told
  // (no report is waiting for it already).
  bool put(const engine::JobProgress& progress) {
    const MutexLock lock(mutex_);
    latest_ = progress;
    return !std::exchange(waiting_, true);
  }

  // The window's thread: the newest report, if one is waiting.
  std::optional<engine::JobProgress> take() {
    const MutexLock lock(mutex_);
    if (!waiting_) return std::nullopt;
    waiting_ = false;
    return std::move(latest_);
  }

 private:
  Mutex mutex_;
  engine::JobProgress latest_ ABSL_GUARDED_BY(mutex_);
  bool waiting_ ABSL_GUARDED_BY(mutex_) = false;
};

}  // namespace tarnlow::ui
