// A monitor thread for a front end (the window): one run of the monitor
// loop at a time, with its own stop. The front end is told through
// callbacks.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "engine/monitor.h"
#include "platform/background_thread.h"

namespace tarnlow::engine {

class MonitorRunner {
 public:
  MonitorRunner() = default;
  MonitorRunner(const MonitorRunner&) = delete;
  MonitorRunner& operator=(const MonitorRunner&) = delete;

  // Starts the loop on a new thread with a new stop; false, starting
  // nothing, while the previous thread has not ended. on_end is called on
  // that thread as its last act. The thread shares the settings store, so
  // that one left stuck (see finish()) still has it when it wakes; its
  // callbacks must do nothing by then.
  bool start(std::shared_ptr<settings::SettingsManager> settings,
             engine::MonitorCallbacks callbacks, std::function<void()> on_end = {},
             engine::MonitorServices services = {});

  // Asks the loop under way to end; returns at once.
  void request_stop(engine::MonitorStop::Strength strength);

  // Whether a thread is still running the loop (it may be ending).
  bool running() const { return thread_.running(); }

  // Waits up to timeout for the thread to end, and collects it; true when
  // no thread is left. A thread still stuck (a read from a dead card that
  // the system does not give back) is left running.
  bool finish(std::chrono::milliseconds timeout) { return thread_.finish(timeout); }

 private:
  std::shared_ptr<engine::MonitorStop> stop_;
  // Going, it stops the loop at once (the thread's own stop) and waits for
  // it up to two seconds.
  platform::BackgroundThread thread_{std::chrono::seconds(2)};
};

}  // namespace tarnlow::engine
