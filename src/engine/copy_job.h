// One copy job: one source drive into one destination.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "settings/settings_manager.h"

namespace tarnlow::engine {

struct CopyResult {
  std::int64_t files_copied = 0;
  // "{v}/{c} Files Verified (SHA256)", "SKIPPED (Disabled in Settings)",
  // "FAILED ({n} errors during verification)", or "Failed" when the job
  // did not reach its file loop.
  std::string verification;
};

struct CopyOptions {
  // Ends the job at once (a console interrupt): the file under way is
  // abandoned with its temporary copy, nothing more is copied, no report is
  // written.
  std::stop_token cancel;
  // Test seam: called with the temporary copy after it is written and
  // flushed, before it is verified and put in place.
  std::function<void(const std::filesystem::path& temp_copy)> after_copy;
};

// Copies every new file with a tracked extension from source_drive into
// dated folders under the destination, newest first: duplicates of what the
// destination holds are skipped, name collisions settled by
// conflict_policy, copies verified when verify_checksum is on, and a
// transfer report written when generate_report is on. Failures are logged
// and counted; a copy never stands under its real name unless it is whole
// (and verified, with verification on).
CopyResult copy_files(const settings::SettingsManager& settings, std::string_view source_drive,
                      std::string_view label, std::string_view dest_subfolder,
                      const CopyOptions& options = {});

}  // namespace tarnlow::engine
