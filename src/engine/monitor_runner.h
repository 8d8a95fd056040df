// A monitor thread for a front end (the window): one run of the monitor
// loop at a time, with its own stop. The front end is told through
// callbacks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/monitor.h"

namespace tarnlow::engine {

class MonitorRunner {
 public:
  MonitorRunner() = default;
  // Stops the loop at once and waits for it (see finish()).
  ~MonitorRunner();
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
  bool running() const;

  // Waits up to timeout for the thread to end, and collects it; true when
  // no thread is left. A thread still stuck (a read from a dead card that
  // the system does not give back) is left running.
  bool finish(std::chrono::milliseconds timeout);

 private:
  // Shared with the thread, which may outlive the runner when it is stuck.
  struct State {
    std::mutex mutex;  // guards running
    std::condition_variable ended;
    bool running = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::shared_ptr<engine::MonitorStop> stop_;
  std::thread thread_;
  bool gave_up_ = false;  // the last finish() timed out
};

}  // namespace tarnlow::engine
