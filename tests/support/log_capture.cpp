/*
 * Registers a sink with the log for the life of the capture and keeps each record as formatted
 * text. Queries work on a copy of those lines, so records may arrive from other threads meanwhile.
 */
#include "support/log_capture.h"

#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "log/log.h"
#include "log/log_format.h"

namespace tarnlow::testing {

struct LogCapture::Sink final : spdlog::sinks::base_sink<std::mutex> {
  Sink() : base_sink(std::make_unique<log::LineFormatter>(log::LineFormatter::Style::kFull)) {}

  std::vector<std::string> snapshot() {
    // The base sink holds this same mutex_ while it calls sink_it_, which therefore must not lock
    // it again.
    std::lock_guard lock(mutex_);
    return lines;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    std::string line(buf.data(), buf.size());
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    lines.push_back(std::move(line));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines;  // guarded by mutex_
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { log::add_output(sink_); }

LogCapture::~LogCapture() { log::remove_output(sink_); }

std::vector<std::string> LogCapture::lines() const { return sink_->snapshot(); }

std::vector<std::string> LogCapture::messages(const std::string& level) const {
  std::vector<std::string> found;
  // For "INFO" the tag is "[INFO] ", 7 characters, so the message starts at 24 + 7 = 31. The level
  // must match the formatter's spelling exactly.
  const std::string tag = "[" + level + "] ";
  for (const auto& line : lines()) {
    // The prefix "YYYY-MM-DD HH:MM:SS,mmm " is 24 characters long.
    if (line.compare(24, tag.size(), tag) == 0) found.push_back(line.substr(24 + tag.size()));
  }
  return found;
}

bool LogCapture::contains(const std::string& level, const std::string& message) const {
  for (const auto& m : messages(level)) {
    if (m == message) return true;
  }
  return false;
}

}  // namespace tarnlow::testing
