// The monitor loop: polls for configured drives, runs one copy job per
// destination of each newly found drive, reports progress through callbacks
// and ejects the drive.
//
// main() runs on one thread (the monitor thread or the console's main
// thread) until its stop event is set. Callbacks are called synchronously on
// that thread; they must return quickly and not call into the engine.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/copy_job.h"
#include "engine/stop_event.h"
#include "platform/platform_utils.h"
#include "settings/settings_manager.h"

namespace tarnlow::engine {

// (label, status, files_imported, verification). Status is "Connected",
// "Copying", "Completed" or "Error"; the last two values come only with
// "Completed", verification being "PASSED", "SKIPPED" or "FAILED".
using StatusCallback = std::function<void(const std::string& label, const std::string& status,
                                          std::optional<std::int64_t> files_imported,
                                          std::optional<std::string> verification)>;

// What the loop calls out to, replaceable by tests.
struct MonitorServices {
  std::function<std::vector<platform::DriveMatch>(const settings::Json& target_drives)> discover =
      platform::get_connected_drives;
  // Empty: copy_files() with the loop's settings and cancel token.
  std::function<CopyResult(const std::string& source, const std::string& label,
                           const std::string& destination)>
      copy;
  std::function<bool(const std::string& source)> eject = platform::eject_drive;
  std::chrono::duration<double> poll_pause{3.0};
  std::chrono::duration<double> error_pause{5.0};
  // Set together with a StopEvent::Reason::kInterrupt stop, it ends a copy
  // under way at once.
  std::stop_token cancel;
};

// The verification word after folding one job's text into word.
std::string fold_verification(const std::string& word, std::string_view job_text);

// "['A', 'B']": labels in configuration order, quoted the way the log has
// always shown them.
std::string format_labels(const settings::Json& target_drives);

// Runs until stop_event is set: "Tarnlow stopped by user." for a user stop,
// "Stopping Tarnlow..." for an interrupt. Without a stop event it runs for
// ever.
void main(settings::SettingsManager& settings, StopEvent* stop_event = nullptr,
          const std::function<void()>& on_drive_detected = {},
          const StatusCallback& status_callback = {}, const MonitorServices& services = {});

}  // namespace tarnlow::engine
