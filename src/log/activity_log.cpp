/*
 * Queues formatted log lines for a reader that collects them in batches. Logging threads enter
 * through spdlog's base_sink, which calls sink_it_() under its own mutex; drain() takes only
 * queue_mutex_, which guards the queue and the count of dropped lines. Both sides hold that second
 * lock briefly.
 */
#include "log/activity_log.h"

#include <algorithm>
#include <chrono>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "log/log.h"
#include "log/log_format.h"

namespace tarnlow::log {
namespace {

Level level_of(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug:
      return Level::kDebug;
    case spdlog::level::info:
      return Level::kInfo;
    case spdlog::level::warn:
      return Level::kWarning;
    // Takes err and critical alike.
    default:
      return Level::kError;
  }
}

}  // namespace

// At least 1, so that a full queue always has a line to pop.
ActivityLog::ActivityLog(std::size_t capacity)
    : base_sink(std::make_unique<LineFormatter>(LineFormatter::Style::kActivity)),
      capacity_(std::max<std::size_t>(capacity, 1)) {}

void ActivityLog::sink_it_(const spdlog::details::log_msg& msg) {
  // Formatted before queue_mutex_ is taken, so the reader never waits for formatting.
  spdlog::memory_buf_t line;
  formatter_->format(msg, line);
  const MutexLock lock(queue_mutex_);
  if (log_queue_.size() == capacity_) {
    log_queue_.pop_front();
    ++dropped_;
  }
  log_queue_.push_back({level_of(msg.level), std::string(line.data(), line.size())});
}

std::vector<ActivityLine> ActivityLog::drain() {
  std::deque<ActivityLine> queued;
  std::size_t dropped = 0;
  {
    const MutexLock lock(queue_mutex_);
    // Swapping empties the queue and zeroes the count in one step; the slower work follows without
    // the lock.
    queued.swap(log_queue_);
    std::swap(dropped, dropped_);
  }
  std::vector<ActivityLine> lines;
  lines.reserve(queued.size() + 1);
  if (dropped > 0) {
    const std::tm now =
        fmt::localtime(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
    // With a capacity of 3 and five lines logged, this reports 2, and lines three to five follow.
    lines.push_back({Level::kWarning,
                     fmt::format("{:%H:%M:%S}: {} older lines were not shown here; the log file "
                                 "has every line.",
                                 now, dropped)});
  }
  std::move(queued.begin(), queued.end(), std::back_inserter(lines));
  return lines;
}

std::shared_ptr<ActivityLog> attach_activity_log(std::size_t capacity) {
  auto activity = std::make_shared<ActivityLog>(capacity);
  add_output(activity);
  return activity;
}

}  // namespace tarnlow::log
