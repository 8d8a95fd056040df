#include "engine/monitor_runner.h"

#include "log/log.h"

namespace tarnlow::engine {

bool MonitorRunner::start(std::shared_ptr<settings::SettingsManager> settings,
                          engine::MonitorCallbacks callbacks, std::function<void()> on_end,
                          engine::MonitorServices services) {
  // A new stop for every run: a thread still ending keeps seeing its own.
  auto stop = std::make_shared<engine::MonitorStop>();
  const bool started = thread_.start([settings = std::move(settings), stop,
                                      callbacks = std::move(callbacks), on_end = std::move(on_end),
                                      services = std::move(services)](std::stop_token owner_stop) {
    // The owner's own stop (it is going) cancels at once.
    const std::stop_callback going(
        owner_stop, [&stop] { stop->request(engine::MonitorStop::Strength::kAtOnce); });
    try {
      engine::main(*settings, stop.get(), callbacks, services);
    } catch (const std::exception& e) {
      log::root().error("Unexpected error: {}", e.what());
    }
    if (on_end) on_end();
  });
  if (started) stop_ = std::move(stop);
  return started;
}

void MonitorRunner::request_stop(engine::MonitorStop::Strength strength) {
  if (stop_) stop_->request(strength);
}

}  // namespace tarnlow::engine
