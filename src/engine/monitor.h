// The monitor loop: polls for configured drives, runs one copy job into
// all the destinations of each newly found drive, reports what it does
// through callbacks and ejects the drive.
//
// main() runs on one thread (the monitor thread or the console's main
// thread) until its stop is requested. Callbacks are called synchronously on
// that thread; they must return quickly and not call into the engine.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/copy_job.h"
#include "engine/job_progress.h"
#include "engine/job_result.h"
#include "engine/monitor_stop.h"
#include "platform/platform_utils.h"
#include "settings/settings_manager.h"

namespace tarnlow::engine {

// (label, status, files_imported, verification): the last two come with
// kCompleted, and with the kError of a card whose copies failed somewhere.
// status_word() and verification_word() give the words shown.
using StatusCallback = std::function<void(const std::string& label, DriveStatus status,
                                          std::optional<std::int64_t> files_imported,
                                          std::optional<Verification> verification)>;

// A drive about to be handled (label, source path, destinations).
using DriveDetectedCallback = std::function<void(const platform::DriveMatch& drive)>;

// How a card's visit ended, for a display: sent once per card handled,
// after its eject, unless a stop at once abandoned it.
struct CardOutcome {
  std::string label;
  std::vector<std::string> destinations;     // as configured
  std::vector<CopyResult> results;           // one per destination, when the job ran
  DriveStatus status = DriveStatus::kError;  // kCompleted or kError
  bool ejected = false;
  std::string error;  // why it failed outside its copies (eject, settings), else empty
  std::chrono::duration<double> elapsed{};  // from detection to the end
};

using CardDoneCallback = std::function<void(const CardOutcome& outcome)>;

struct MonitorCallbacks {
  DriveDetectedCallback on_drive_detected;
  StatusCallback status_callback;
  // Of every copy job, then the card's eject (JobPhase::kEjecting).
  ProgressCallback progress_callback;
  CardDoneCallback card_done;
};

// What the loop calls out to, replaceable by tests.
struct MonitorServices {
  std::function<std::vector<platform::DriveMatch>(const settings::Json& target_drives)> discover =
      platform::get_connected_drives;
  // Empty: copy_files_to() with the loop's settings; one result per
  // destination, in order.
  std::function<std::vector<CopyResult>(const std::string& source, const std::string& label,
                                        const std::vector<std::string>& destinations,
                                        const CopyOptions& options)>
      copy;
  std::function<bool(const std::string& source)> eject = platform::eject_drive;
  std::chrono::duration<double> poll_pause{3.0};
  std::chrono::duration<double> error_pause{5.0};
};

// "['A', 'B']": labels in configuration order, quoted the way the log has
// always shown them.
std::string format_labels(const settings::Json& target_drives);

// Runs until stop is requested: after the drives of the poll under way
// ("Tarnlow stopped by user."), or at once, cancelling the copy job under
// way and leaving its drive unfinished ("Stopping Tarnlow..."). Without a
// stop it runs for ever.
void main(settings::SettingsManager& settings, const MonitorStop* stop = nullptr,
          const MonitorCallbacks& callbacks = {}, const MonitorServices& services = {});

}  // namespace tarnlow::engine
