// Tarnlow without a window: the monitor loop in the foreground until Ctrl-C
// or SIGTERM. Its only output is the log (console and log file).
// "tarnlow-console verify FOLDER" checks a destination against its ASC MHL
// history instead, and ends.
#include <cstdio>

#include <string_view>

#include "app/interrupts.h"
#include "app/verify_command.h"
#include "engine/gps.h"
#include "engine/monitor.h"
#include "settings/instance_lock.h"
#include "settings/log.h"
#include "settings/settings_manager.h"

namespace {

// Never destroyed: the interrupt thread may still be inside request() while
// main returns and the process exits.
tarnlow::engine::MonitorStop* const stop = new tarnlow::engine::MonitorStop;

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "verify")
    return tarnlow::app::run_verify(argc, argv);
  if (argc > 1) {
    std::fprintf(stderr, "usage: %s [verify FOLDER]\n", argv[0]);
    return 2;
  }
  // First, before any thread exists: a copy under way must stop at once.
  tarnlow::app::handle_interrupts(
      [] { stop->request(tarnlow::engine::MonitorStop::Strength::kAtOnce); });

  // One Tarnlow per settings file: a second one would write over the
  // first's settings and copy its cards again.
  const std::filesystem::path settings_file = tarnlow::settings::default_settings_file();
  const tarnlow::settings::InstanceLock lock(settings_file);
  if (lock.outcome() == tarnlow::settings::InstanceLock::Outcome::kHeld) {
    std::fprintf(stderr, "%s Close it first; this one exits.\n",
                 tarnlow::settings::already_running_message(settings_file).c_str());
    return 1;
  }

  // The settings store comes first; its load failures are held by the log
  // until the outputs exist.
  tarnlow::settings::SettingsManager settings(
      settings_file,
      tarnlow::settings::default_settings(tarnlow::settings::current_defaults_context()));
  tarnlow::log::init_logging();
  if (lock.outcome() == tarnlow::settings::InstanceLock::Outcome::kUnusable) {
    tarnlow::log::root().warn("Cannot tell whether another Tarnlow runs: {}", lock.error());
  }
  tarnlow::engine::init_metadata_reader();

  tarnlow::engine::main(settings, stop);
  return 0;
}
