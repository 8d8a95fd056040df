#include "engine/monitor_runner.h"

#include "settings/log.h"

namespace tarnlow::engine {

MonitorRunner::~MonitorRunner() {
  request_stop(engine::MonitorStop::Strength::kAtOnce);
  // A thread already waited for in vain is not waited for again.
  if (!finish(gave_up_ ? std::chrono::milliseconds(0) : std::chrono::seconds(2)) &&
      thread_.joinable()) {
    thread_.detach();  // it owns what it uses; its callbacks do nothing by now
  }
}

bool MonitorRunner::start(std::shared_ptr<settings::SettingsManager> settings,
                          engine::MonitorCallbacks callbacks, std::function<void()> on_end,
                          engine::MonitorServices services) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->running) return false;
    state_->running = true;
  }
  if (thread_.joinable()) thread_.join();  // ended: collected at once
  // A new stop for every run: a thread still ending keeps seeing its own.
  stop_ = std::make_shared<engine::MonitorStop>();
  thread_ = std::thread([state = state_, settings = std::move(settings), stop = stop_,
                         callbacks = std::move(callbacks), on_end = std::move(on_end),
                         services = std::move(services)] {
    try {
      engine::main(*settings, stop.get(), callbacks, services);
    } catch (const std::exception& e) {
      log::root().error("Unexpected error: {}", e.what());
    }
    // on_end first: once running is false the runner may be gone.
    if (on_end) on_end();
    {
      std::lock_guard lock(state->mutex);
      state->running = false;
    }
    state->ended.notify_all();
  });
  return true;
}

void MonitorRunner::request_stop(engine::MonitorStop::Strength strength) {
  if (stop_) stop_->request(strength);
}

bool MonitorRunner::running() const {
  std::lock_guard lock(state_->mutex);
  return state_->running;
}

bool MonitorRunner::finish(std::chrono::milliseconds timeout) {
  {
    std::unique_lock lock(state_->mutex);
    if (!state_->ended.wait_for(lock, timeout, [this] { return !state_->running; })) {
      gave_up_ = true;
      return false;
    }
  }
  gave_up_ = false;
  if (thread_.joinable()) thread_.join();
  return true;
}

}  // namespace tarnlow::engine
