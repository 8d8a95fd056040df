// The activity log's side of the pipeline: an output that formats each record
// as "HH:MM:SS: message" and queues the line for the window to drain.
//
// Any thread may log into it; emitting only appends to the queue and never
// waits for the reader. drain() is meant for one reader (the window's timer).
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

namespace tarnlow::log {

class ActivityLog final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  ActivityLog();

  // Every line queued since the last call, oldest first. A multi-line message
  // stays one entry holding its newlines.
  std::vector<std::string> drain();

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  std::mutex queue_mutex_;  // guards log_queue_
  std::deque<std::string> log_queue_;
};

// Creates an activity log and attaches it to the pipeline.
std::shared_ptr<ActivityLog> attach_activity_log();

}  // namespace tarnlow::log
