// Tarnlow without a window: the monitor loop in the foreground until Ctrl-C
// or SIGTERM. Its only output is the log (console and log file).
#include <stop_token>

#include "app/interrupts.h"
#include "engine/gps.h"
#include "engine/monitor.h"
#include "settings/log.h"
#include "settings/settings_manager.h"

namespace {

// Never destroyed: the interrupt thread may still be inside set() or
// request_stop() while main returns and the process exits.
tarnlow::engine::StopEvent* const stop = new tarnlow::engine::StopEvent;
std::stop_source* const cancel = new std::stop_source;

}  // namespace

int main() {
  // First, before any thread exists: a copy under way must stop at once.
  tarnlow::app::handle_interrupts([] {
    stop->set(tarnlow::engine::StopEvent::Reason::kInterrupt);
    cancel->request_stop();
  });

  // The settings store comes first; its load failures are held by the log
  // until the outputs exist.
  tarnlow::settings::SettingsManager settings;
  tarnlow::log::init_logging();
  tarnlow::engine::init_metadata_reader();

  tarnlow::engine::MonitorServices services;
  services.cancel = cancel->get_token();
  tarnlow::engine::main(settings, stop, {}, {}, services);
  return 0;
}
