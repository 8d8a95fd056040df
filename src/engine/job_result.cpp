/*
 * Turns the outcome of copy jobs into display text and combines the jobs of one card into a single
 * verdict and file count. The monitor folds each job's result into a running verification that
 * starts at kPassed, then counts the imported files by path. The functions keep no state, so each
 * answer depends on its arguments alone.
 */
#include "engine/job_result.h"

#include <set>

#include <fmt/format.h>

namespace tarnlow::engine {

std::string verification_text(const CopyResult& result) {
  switch (result.outcome) {
    case JobOutcome::kNotStarted:
      return "Failed";
    case JobOutcome::kVerified:
      return fmt::format("{}/{} Files Verified (SHA256)", result.files_verified,
                         result.files_copied);
    case JobOutcome::kUnverified:
      return "SKIPPED (Disabled in Settings)";
    case JobOutcome::kFailedFiles:
      return fmt::format("FAILED ({} errors during verification)", result.files_failed);
    case JobOutcome::kInterrupted:
      // Before the card was scanned there is no count to give.
      if (result.files_not_reached == 0) return "FAILED (interrupted)";
      return fmt::format("FAILED (interrupted, {} files not reached)", result.files_not_reached);
  }
  return "Failed";
}

bool job_failed(const CopyResult& job) {
  // The count is tested apart from the outcome because kUnverified says nothing about failures:
  // with verification off, a job with files_failed = 2 still ends as kUnverified.
  return job.files_failed > 0 || job.outcome == JobOutcome::kNotStarted ||
         job.outcome == JobOutcome::kFailedFiles || job.outcome == JobOutcome::kInterrupted;
}

std::int64_t files_in_every_destination(const std::vector<CopyResult>& jobs) {
  // The views point into the strings held by jobs, which outlive both sets, so no path is copied.
  std::set<std::string_view> imported;
  for (const CopyResult& job : jobs)
    imported.insert(job.copied_sources.begin(), job.copied_sources.end());
  for (const CopyResult& job : jobs) {
    // A duplicate counts as present here but never enters imported by itself. If job 1 copied a
    // and b, and job 2 copied a and found b, the result is 2; had job 2 lacked b, it would be 1.
    std::set<std::string_view> here(job.copied_sources.begin(), job.copied_sources.end());
    here.insert(job.duplicate_sources.begin(), job.duplicate_sources.end());
    std::erase_if(imported, [&here](std::string_view file) { return !here.contains(file); });
  }
  return static_cast<std::int64_t>(imported.size());
}

std::string_view verification_word(Verification verification) {
  switch (verification) {
    case Verification::kPassed:
      return "PASSED";
    case Verification::kSkipped:
      return "SKIPPED";
    case Verification::kFailed:
      return "FAILED";
  }
  return "FAILED";
}

Verification fold_verification(Verification so_far, const CopyResult& job) {
  switch (job.outcome) {
    case JobOutcome::kNotStarted:
    case JobOutcome::kFailedFiles:
    case JobOutcome::kInterrupted:
      return Verification::kFailed;
    case JobOutcome::kUnverified:
      // Only kPassed is lowered, so an earlier kFailed survives a later unverified job.
      return so_far == Verification::kPassed ? Verification::kSkipped : so_far;
    case JobOutcome::kVerified:
      return so_far;
  }
  return Verification::kFailed;
}

std::string_view status_word(DriveStatus status) {
  switch (status) {
    case DriveStatus::kConnected:
      return "Connected";
    case DriveStatus::kCopying:
      return "Copying";
    case DriveStatus::kCompleted:
      return "Completed";
    case DriveStatus::kError:
      return "Error";
  }
  return "Error";
}

}  // namespace tarnlow::engine
