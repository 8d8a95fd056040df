// Tarnlow without a window: the monitor loop in the foreground until Ctrl-C
// or SIGTERM. Its only output is the log (console and log file).
#include "app/interrupts.h"
#include "engine/gps.h"
#include "engine/monitor.h"
#include "settings/log.h"
#include "settings/settings_manager.h"

namespace {

// Never destroyed: the interrupt thread may still be inside request() while
// main returns and the process exits.
tarnlow::engine::MonitorStop* const stop = new tarnlow::engine::MonitorStop;

}  // namespace

int main() {
  // First, before any thread exists: a copy under way must stop at once.
  tarnlow::app::handle_interrupts(
      [] { stop->request(tarnlow::engine::MonitorStop::Strength::kAtOnce); });

  // The settings store comes first; its load failures are held by the log
  // until the outputs exist.
  tarnlow::settings::SettingsManager settings;
  tarnlow::log::init_logging();
  tarnlow::engine::init_metadata_reader();

  tarnlow::engine::main(settings, stop);
  return 0;
}
