/*
 * Logging threads format records and append them to a queue, which the reader empties in one go;
 * the queue has its own mutex, apart from the one the sink base holds while logging.
 */
#include "settings/activity_log.h"

#include "settings/log.h"
#include "settings/log_format.h"

namespace tarnlow::log {

ActivityLog::ActivityLog()
    : base_sink(std::make_unique<LineFormatter>(LineFormatter::Style::kActivity)) {}

void ActivityLog::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t line;
  formatter_->format(msg, line);
  std::lock_guard lock(queue_mutex_);
  log_queue_.emplace_back(line.data(), line.size());
}

std::vector<std::string> ActivityLog::drain() {
  std::lock_guard lock(queue_mutex_);
  std::vector<std::string> lines(std::make_move_iterator(log_queue_.begin()),
                                 std::make_move_iterator(log_queue_.end()));
  // The strings were moved out, but their emptied entries still stand in the queue.
  log_queue_.clear();
  return lines;
}

std::shared_ptr<ActivityLog> attach_activity_log() {
  auto activity = std::make_shared<ActivityLog>();
  add_output(activity);
  return activity;
}

}  // namespace tarnlow::log
