#include "log/log.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <vector>

#include <spdlog/details/log_msg_buffer.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "base/app_paths.h"
#include "log/log_format.h"

namespace tarnlow::log {
namespace {

// The root of the pipeline. All loggers write here; it fans each record out to
// the console and file outputs (held back until they exist) and to any extra
// outputs. One lock (base_sink's mutex_) serialises everything, so lines from
// different threads never interleave.
class RootSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Bounds memory when a program uses the engine without ever initialising
  // logging; a real start-up holds a handful of records at most.
  static constexpr std::size_t kMaxPending = 10000;

  // Never lose held records: a process that ends before init_logging()
  // still shows them on standard error.
  void write_pending_to_stderr() {
    std::lock_guard lock(mutex_);
    LineFormatter formatter(LineFormatter::Style::kFull);
    for (const auto& msg : pending_) {
      spdlog::memory_buf_t line;
      formatter.format(msg, line);
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
    std::fflush(stderr);
    pending_.clear();
  }

  void attach_base(std::vector<spdlog::sink_ptr> outputs) {
    std::lock_guard lock(mutex_);
    base_ = std::move(outputs);
    for (const auto& msg : pending_) write_to(base_, msg);
    pending_.clear();
    base_attached_ = true;
    flush_();
  }

  void add_extra(spdlog::sink_ptr output) {
    std::lock_guard lock(mutex_);
    extra_.push_back(std::move(output));
  }

  void remove_extra(const spdlog::sink_ptr& output) {
    std::lock_guard lock(mutex_);
    std::erase(extra_, output);
  }

  void reset() {
    std::lock_guard lock(mutex_);
    base_.clear();
    extra_.clear();
    pending_.clear();
    base_attached_ = false;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (base_attached_) {
      write_to(base_, msg);
    } else if (pending_.size() < kMaxPending) {
      pending_.emplace_back(msg);
    }
    write_to(extra_, msg);
  }

  void flush_() override {
    for (const auto& output : base_) on_its_own([&] { output->flush(); });
    for (const auto& output : extra_) on_its_own([&] { output->flush(); });
  }

 private:
  // An output that fails (Windows' console sink throws once its handle is
  // gone) must not keep the line from the others: the file and the
  // window's log still get it.
  template <typename Write>
  static void on_its_own(Write write) noexcept {
    try {
      write();
    } catch (...) {  // nowhere left to say it but the other outputs, which have the line
    }
  }

  static void write_to(const std::vector<spdlog::sink_ptr>& outputs,
                       const spdlog::details::log_msg& msg) {
    for (const auto& output : outputs) {
      if (output->should_log(msg.level)) on_its_own([&] { output->log(msg); });
    }
  }

  // All guarded by mutex_.
  std::vector<spdlog::sink_ptr> base_;   // console and log file
  std::vector<spdlog::sink_ptr> extra_;  // activity log and the like
  std::deque<spdlog::details::log_msg_buffer> pending_;
  bool base_attached_ = false;
};

struct Pipeline {
  std::shared_ptr<RootSink> sink = std::make_shared<RootSink>();
  spdlog::logger root = make_logger("root");
  spdlog::logger engine = make_logger("tarnlow.engine");
  spdlog::logger platform = make_logger("tarnlow.platform");

  spdlog::logger make_logger(std::string name) const {
    spdlog::logger logger(std::move(name), sink);
    logger.set_level(spdlog::level::info);
    // Every record reaches the file at once, as a crash must not eat the
    // last lines before it.
    logger.flush_on(spdlog::level::trace);
    return logger;
  }
};

Pipeline& pipeline() {
  // Never destroyed: background threads may still log while the process
  // exits, and must not meet a dead logger.
  static Pipeline* const instance = [] {
    auto* created = new Pipeline;
    std::atexit([] { pipeline().sink->write_pending_to_stderr(); });
    return created;
  }();
  return *instance;
}

}  // namespace

spdlog::logger& root() { return pipeline().root; }
spdlog::logger& engine() { return pipeline().engine; }
spdlog::logger& platform() { return pipeline().platform; }

std::filesystem::path default_log_dir() {
  if constexpr (kIsMacOS) return home_dir() / "Library" / "Logs" / "Tarnlow";
  // An installed program started from the menu or at login has no working
  // folder of its user's choosing: its log goes where users look for one.
  if (is_installed()) {
    const auto folder = user_log_dir();
    std::error_code ec;  // a folder that cannot be made shows up as the log's failure
    std::filesystem::create_directories(folder.parent_path(), ec);
    return folder;
  }
  return "logs";
}

LogSetup init_logging(const std::filesystem::path& log_dir) {
  std::vector<spdlog::sink_ptr> outputs;
  auto console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  console->set_formatter(std::make_unique<LineFormatter>(LineFormatter::Style::kFull));
  outputs.push_back(console);

  LogSetup setup;
  setup.log_file = log_dir / "tarnlow.log";
  std::error_code ec;
  std::filesystem::create_directory(log_dir, ec);  // only the last level
  if (ec) {
    setup.error = ec.message() + ": '" + log_dir.string() + "'";
  } else {
    try {
      auto file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(setup.log_file.string(),
                                                                      /*truncate=*/false);
      file->set_formatter(std::make_unique<LineFormatter>(LineFormatter::Style::kFull));
      outputs.push_back(std::move(file));
      setup.file_opened = true;
    } catch (const spdlog::spdlog_ex& e) {
      setup.error = e.what();
    }
  }

  pipeline().sink->attach_base(std::move(outputs));
  if (!setup.file_opened) {
    root().error("Failed to open log file {}: {}", setup.log_file.string(), setup.error);
  }
  return setup;
}

void add_output(std::shared_ptr<spdlog::sinks::sink> output) {
  pipeline().sink->add_extra(std::move(output));
}

void remove_output(const std::shared_ptr<spdlog::sinks::sink>& output) {
  pipeline().sink->remove_extra(output);
}

void reset_for_tests() { pipeline().sink->reset(); }

}  // namespace tarnlow::log
