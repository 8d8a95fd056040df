// What a copy job and a drive come to, as values; the words and texts the
// log, the report and the window show are made from them at the edges.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "offload/verdict.h"

namespace tarnlow::engine {

// How one copy job ended.
enum class JobOutcome {
  kNotStarted,   // destination or source unusable: nothing was tried
  kVerified,     // verification on, every file handled without a failure
  kUnverified,   // verification off (whatever failed)
  kFailedFiles,  // verification on, some files failed
  kInterrupted,  // stopped at once before every file was reached
};

struct CopyResult {
  std::int64_t files_copied = 0;
  JobOutcome outcome = JobOutcome::kNotStarted;
  std::int64_t files_verified = 0;
  std::int64_t files_failed = 0;
  std::int64_t files_not_reached = 0;  // kInterrupted only
  // The card's files (their paths on the card) that this job put in place,
  // and those it found there already: what a card's several jobs add up to
  // is told by file, not by adding their counts.
  std::vector<std::string> copied_sources;
  std::vector<std::string> duplicate_sources;
  // Whether the card may be formatted, judged over all its destinations:
  // the same in every result of one card's job.
  offload::Verdict format_verdict;
};

// Whether the job failed anywhere: it did not start, was interrupted, or
// some file failed (verification on or off).
bool job_failed(const CopyResult& job);

// The card's files that its jobs imported: copied by at least one job and
// now in every job's destination (copied there or found there already).
std::int64_t files_in_every_destination(const std::vector<CopyResult>& jobs);

// "{v}/{c} Files Verified (SHA256)", "SKIPPED (Disabled in Settings)",
// "FAILED ({n} errors during verification)", "FAILED (interrupted, {n} files
// not reached)", "FAILED (interrupted)" (before the card was scanned) or
// "Failed" (the job did not start).
std::string verification_text(const CopyResult& result);

// What a drive's copy jobs come to together.
enum class Verification { kPassed, kSkipped, kFailed };

// "PASSED", "SKIPPED", "FAILED".
std::string_view verification_word(Verification verification);

// The drive's verification after one more job: a failed or unstarted job
// makes it kFailed for good; an unverified one turns kPassed into kSkipped.
Verification fold_verification(Verification so_far, const CopyResult& job);

// Where a drive stands, as the window's table shows it.
enum class DriveStatus { kConnected, kCopying, kCompleted, kError };

// "Connected", "Copying", "Completed", "Error".
std::string_view status_word(DriveStatus status);

}  // namespace tarnlow::engine
