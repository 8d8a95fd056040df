// A copy job: one source drive into its destinations.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "engine/job_progress.h"
#include "engine/job_result.h"
#include "settings/settings_manager.h"

namespace tarnlow::engine {

struct CopyHooks;

struct CopyOptions {
  // Ends the job at once (closing the window, a console interrupt): the
  // index walk, the scan, hashing, copying and verification stop where they
  // stand, the file under way is abandoned with its temporary copy, and no
  // report is written. The result is then kInterrupted, or kNotStarted when
  // the file loop was not reached.
  std::stop_token cancel;
  ProgressCallback progress;
  // Set by tests and benchmarks only (engine/internal/copy_hooks.h).
  std::shared_ptr<const CopyHooks> hooks;
};

// Copies every new file with a tracked extension from source_drive into
// dated folders under the destination, newest first, by the settings as they
// are when the job starts (read_job_settings): duplicates of what the
// destination holds are skipped, name collisions settled by
// conflict_policy, copies verified when verify_checksum is on, and a
// transfer report written when generate_report is on. Failures are logged
// and counted; a copy never stands under its real name unless it is whole
// (and verified, with verification on).
CopyResult copy_files(const settings::SettingsManager& settings, std::string_view source_drive,
                      std::string_view label, std::string_view dest_subfolder,
                      const CopyOptions& options = {});

// copy_files into every destination at once, one result each, in order.
// Each destination indexes and decides for itself, with its own lines,
// counts, result and report; each new file is read from the card once for
// every destination that takes it (and once more to verify it), and the
// copies are written side by side. A destination that fails (full, gone)
// fails its own files; the others go on. With several destinations the
// lines about one file end with " [{destination}]".
std::vector<CopyResult> copy_files_to(const settings::SettingsManager& settings,
                                      std::string_view source_drive, std::string_view label,
                                      const std::vector<std::string>& destinations,
                                      const CopyOptions& options = {});

}  // namespace tarnlow::engine
