// Tarnlow without a window: the monitor loop in the foreground until Ctrl-C
// or SIGTERM. Its only output is the log (console and log file).
// "tarnlow-console verify FOLDER" checks a destination against its ASC MHL
// history instead, and ends.
#ifdef _WIN32
// windows.h must come first.
#include <windows.h>

#include <shellapi.h>
#endif

#include <cstdio>

#include <string>
#include <string_view>
#include <vector>

#include "app/interrupts.h"
#include "app/verify_command.h"
#include "base/file_io.h"
#include "base/instance_lock.h"
#include "engine/gps.h"
#include "engine/monitor.h"
#include "log/log.h"
#include "settings/settings_manager.h"

namespace {

// Never destroyed: the interrupt thread may still be inside request() while
// main returns and the process exits.
tarnlow::engine::MonitorStop* const stop = new tarnlow::engine::MonitorStop;

#ifdef _WIN32
// The C runtime's argv is in the ANSI code page, which cannot spell every
// name; the program's texts are UTF-8, so the arguments are read wide.
std::vector<std::string> utf8_arguments() {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 0; i < count; ++i) {
    arguments.push_back(tarnlow::utf8_text(std::filesystem::path(wide[i])));
  }
  LocalFree(wide);
  return arguments;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  std::vector<std::string> arguments = utf8_arguments();
  std::vector<char*> pointers;
  if (!arguments.empty()) {
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    argc = static_cast<int>(arguments.size());
    argv = pointers.data();
  }
#endif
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
  const tarnlow::InstanceLock lock(settings_file);
  if (lock.outcome() == tarnlow::InstanceLock::Outcome::kHeld) {
    std::fprintf(stderr, "%s Close it first; this one exits.\n",
                 tarnlow::already_running_message(settings_file).c_str());
    return 1;
  }

  // The settings store comes first; its load failures are held by the log
  // until the outputs exist.
  tarnlow::settings::SettingsManager settings(
      settings_file,
      tarnlow::settings::default_settings(tarnlow::settings::current_defaults_context()));
  tarnlow::log::init_logging();
  if (lock.outcome() == tarnlow::InstanceLock::Outcome::kUnusable) {
    tarnlow::log::root().warn("Cannot tell whether another Tarnlow runs: {}", lock.error());
  }
  tarnlow::engine::init_metadata_reader();

  tarnlow::engine::main(settings, stop);
  return 0;
}
