// The activity log's side of the pipeline: an output that formats each record
// as "HH:MM:SS: message" and queues it, with its level, for the window to
// drain.
//
// Any thread may log into it; emitting only appends to the queue and never
// waits for the reader. drain() is meant for one reader (the window's timer).
// The queue is bounded: when the window does not drain it (a hung UI thread,
// a flood of lines), the oldest lines go first, and the next drain begins
// with one line saying how many went. The log file keeps every line.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "base/mutex.h"

namespace tarnlow::log {

enum class Level { kDebug, kInfo, kWarning, kError };

struct ActivityLine {
  Level level = Level::kInfo;
  std::string text;  // "HH:MM:SS: message"; a multi-line message keeps its newlines
};

class ActivityLog final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  static constexpr std::size_t kDefaultCapacity = 10000;

  explicit ActivityLog(std::size_t capacity = kDefaultCapacity);

  // Every line queued since the last call, oldest first.
  std::vector<ActivityLine> drain();

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  const std::size_t capacity_;
  Mutex queue_mutex_;
  std::deque<ActivityLine> log_queue_ ABSL_GUARDED_BY(queue_mutex_);
  std::size_t dropped_ ABSL_GUARDED_BY(queue_mutex_) = 0;  // lines dropped since the last drain
};

// Creates an activity log and attaches it to the pipeline.
std::shared_ptr<ActivityLog> attach_activity_log(
    std::size_t capacity = ActivityLog::kDefaultCapacity);

}  // namespace tarnlow::log
