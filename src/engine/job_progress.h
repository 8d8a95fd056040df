// What a copy job is doing, for a progress display.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarnlow::engine {

// kEjecting comes from the monitor, after the copy job, when it ejects the
// card.
enum class JobPhase { kIndexing, kScanning, kCopying, kVerifying, kReport, kEjecting };

// Where one destination of the job stands.
enum class DestinationState {
  kWaiting,    // not indexed yet, or waiting for the card's scan
  kIndexing,   // its index is being built
  kCopying,    // the card's files are being copied to it
  kVerifying,  // the file under way is being verified for it
  kDone,       // every file handled without a failure
  kFailed,     // it could not be used, some file failed, or the job was stopped
};

struct DestinationProgress {
  std::string destination;  // as configured
  DestinationState state = DestinationState::kWaiting;
  std::int64_t files_copied = 0;
  std::int64_t files_skipped = 0;
  std::int64_t files_failed = 0;
};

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
  // The card's files placed in at least one destination, and their bytes
  // (each once, however many destinations took it).
  std::int64_t files_copied = 0;
  std::uint64_t bytes_copied = 0;
  // One per destination, in order.
  std::vector<DestinationProgress> destinations;
};

// Called on the job's thread, at most about ten times a second, and at each
// change of phase; it must return quickly and not call into the engine.
using ProgressCallback = std::function<void(const JobProgress& progress)>;

}  // namespace tarnlow::engine
