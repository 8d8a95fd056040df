// Tarnlow without a window: the start-up path of the ingest engine.
// The settings store comes first (its load failures are held by the log until
// the outputs exist), then the console and file outputs of the log.
#include <cstdio>
#include <filesystem>

#include "settings/log.h"
#include "settings/settings_manager.h"

int main() {
  tarnlow::settings::SettingsManager settings;
  const tarnlow::log::LogSetup log = tarnlow::log::init_logging();

  // The monitor loop is not part of this build yet: report where things are
  // and end.
  std::error_code ec;
  std::printf("Tarnlow start-up complete.\nSettings file: %s\nLog file: %s\n",
              settings.settings_file().string().c_str(),
              log.file_opened ? std::filesystem::absolute(log.log_file, ec).string().c_str()
                              : "(none, logging to the console only)");
  return 0;
}
