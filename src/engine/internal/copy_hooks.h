// What tests and benchmarks change in a copy job; the program never sets it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/file_system.h"
#include "engine/copy_job.h"

namespace tarnlow::engine {

struct CopyHooks {
  // Called with each temporary copy after it is written and flushed, before
  // it is verified and put in place; with several destinations, on each
  // copy's own writer thread, all at once.
  std::function<void(const std::filesystem::path& temp_copy)> after_copy;
  // Where the offload record is kept, in place of the user's data folder;
  // an empty path keeps none (the card's verdict is then "unknown").
  std::optional<std::filesystem::path> offload_record;
  // The card's volume identity in place of what the system tells (cards in
  // plain folders, which have none); empty: the card has none.
  std::optional<std::string> card_identity;
  // Duplicates that no record vouches for are read and compared with the
  // card's file; off only to time the job as it was before the record.
  bool confirm_duplicates = true;
  // The copy's file operations (the card's reads, the temporary copies,
  // their read-back and placing); none: the system's own.
  FileSystem* file_system = nullptr;
};

// The options' hooks, or none set.
const CopyHooks& hooks_of(const CopyOptions& options);

// The file operations the options' copies go through.
FileSystem& file_system_of(const CopyOptions& options);

// The options' hooks to change: a copy of those they had (another job's
// options may share them), theirs from now on.
CopyHooks& set_hooks(CopyOptions& options);

}  // namespace tarnlow::engine
