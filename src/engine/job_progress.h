// What a copy job is doing, for a progress display.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tarnlow::engine {

enum class JobPhase { kIndexing, kScanning, kCopying, kVerifying, kReport };

struct JobProgress {
  std::string label;        // the card's label
  std::string destination;  // the destination as configured
  JobPhase phase = JobPhase::kIndexing;
  // Indexing and scanning: the files found so far, totals 0 (not yet known).
  // Copying and verifying: the card's files handled (copied, skipped or
  // failed) of all it holds, and the bytes read of the card of all it is to
  // give: each file's bytes once for its copy and, with verification on,
  // once more for its check (a file skipped counts as read); the file under
  // way counts with the bytes read of it so far.
  std::int64_t files_done = 0;
  std::int64_t files_total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  std::string current_file;  // the file under way (copying, verifying), else empty
};

// Called on the job's thread, at most about ten times a second, and at each
// change of phase; it must return quickly and not call into the engine.
using ProgressCallback = std::function<void(const JobProgress& progress)>;

}  // namespace tarnlow::engine
