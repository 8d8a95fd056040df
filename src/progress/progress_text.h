// The texts of the Dashboard's progress panel, made from the engine's
// progress reports and a card's outcome.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "engine/job_progress.h"
#include "engine/monitor.h"
#include "settings/settings_manager.h"

namespace tarnlow::progress {

// "45 s", "2 min 05 s", "1 h 02 min".
std::string duration_text(std::chrono::seconds duration);
// "95.3 MB/s" (MB of 2^20 bytes, as in the transfer report).
std::string speed_text(double bytes_per_second);

// "Indexing /media/backup", "Scanning the card", "Copying", "Verifying",
// "Writing transfer reports", "Ejecting the card".
std::string phase_text(const engine::JobProgress& progress);
// "1,204 files listed", "340 files found", "120 of 340 files · 4.2 GB of
// 12.1 GB" (the bytes the card gives, its verification's reads included).
std::string counts_text(const engine::JobProgress& progress);
// The bar's value in thousandths: of the bytes, or of the files where the
// card has no bytes to give; 0 before the totals are known.
int permille(const engine::JobProgress& progress);
// "copying · 12 copied, 3 already there, 1 failed".
std::string destination_text(const engine::DestinationProgress& destination);

// "Waiting for a card: EOS_DIGITAL, NIKON D850", or what to do when no card
// is configured.
std::string waiting_text(const settings::Json& target_drives);

struct ResultLine {
  std::string text;
  bool failed = false;  // shown in red: never a failure or interruption in green
  // The card's verdict is there and is not "safe" (not safe, or unknown):
  // also red, though nothing failed.
  bool not_safe = false;
};

// The line the panel keeps after a card. last: the job's last progress,
// none when no copy job ran; average: the card's read speed while copying.
// A card whose copies all succeeded but whose verdict is not "safe" begins
// "{label} is not safe to format — " ("may not be", the verdict being
// unknown) before its figures; a failed
// card's line begins "{label} failed: " as it is.
ResultLine result_line(const engine::CardOutcome& outcome,
                       const std::optional<engine::JobProgress>& last,
                       std::optional<double> average);
// A card abandoned by a stop at once (monitoring stopped, window closed).
ResultLine interrupted_line(const engine::JobProgress& last);

}  // namespace tarnlow::progress
