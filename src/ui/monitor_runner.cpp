/*
 * Runs engine::main on a thread of its own, one run at a time. start() sets running_ under the
 * mutex; the thread clears it when the engine returns and signals ended_, which finish() waits for
 * before it joins. request_stop() only asks through the shared stop object, so a caller that needs
 * the run over calls finish() after it.
 */
#include "ui/monitor_runner.h"

#include "settings/log.h"

namespace tarnlow::ui {

MonitorRunner::~MonitorRunner() {
  request_stop(engine::MonitorStop::Strength::kAtOnce);
  if (!finish(std::chrono::seconds(2)) && thread_.joinable()) thread_.detach();
}

bool MonitorRunner::start(settings::SettingsManager& settings, engine::MonitorCallbacks callbacks,
                          std::function<void()> on_end, engine::MonitorServices services) {
  {
    std::lock_guard lock(mutex_);
    if (running_) return false;
    running_ = true;
  }
  if (thread_.joinable()) thread_.join();  // ended: collected at once
  // A new stop for every run: a thread still ending keeps seeing its own.
  stop_ = std::make_shared<engine::MonitorStop>();
  thread_ = std::thread([this, &settings, stop = stop_, callbacks = std::move(callbacks),
                         on_end = std::move(on_end), services = std::move(services)] {
    // An exception leaving a thread's function would end the process.
    try {
      engine::main(settings, stop.get(), callbacks, services);
    } catch (const std::exception& e) {
      log::root().error("Unexpected error: {}", e.what());
    }
    {
      std::lock_guard lock(mutex_);
      running_ = false;
    }
    ended_.notify_all();
    // Called on the run's own thread, without the mutex and with running_ already cleared. It must
    // not call start() or finish(), which would join the thread it runs on.
    if (on_end) on_end();
  });
  return true;
}

void MonitorRunner::request_stop(engine::MonitorStop::Strength strength) {
  if (stop_) stop_->request(strength);
}

bool MonitorRunner::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

bool MonitorRunner::finish(std::chrono::milliseconds timeout) {
  {
    std::unique_lock lock(mutex_);
    if (!ended_.wait_for(lock, timeout, [this] { return !running_; })) return false;
  }
  if (thread_.joinable()) thread_.join();
  return true;
}

}  // namespace tarnlow::ui
