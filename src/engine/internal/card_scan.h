// The card's side of a job before its files: where the card's root is, what
// it holds (tracked files newest first, the files that are not copied, what
// could not be read) and each file's path on the card.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "engine/internal/destination_job.h"
#include "engine/internal/progress_throttle.h"
#include "engine/job_settings.h"

namespace tarnlow::engine::internal {

struct CardScan {
  // Tracked files, newest first, each followed by its companions.
  std::vector<ScanEntry> entries;
  std::vector<ScanEntry> untracked;  // files of the card that are not copied, by path
  std::int64_t unreadable = 0;       // folders and files that could not be read
};

// The folder a source drive's files are read from.
std::filesystem::path source_root_of(std::string_view source_drive);

// Every file of the card, tracked or not. What cannot be read is an error of
// its own, never passed over in silence: a card that fails in places must
// not be reported safe to format. Links out of the card are not followed.
CardScan scan_card(const std::filesystem::path& root, const JobSettings& job,
                   const std::stop_token& cancel, ProgressThrottle& progress,
                   FileSystem& fs = real_file_system());

// What the card holds that is not its content (a computer's notes, a
// camera's catalogues): neither copied nor counted against formatting it.
// The scan's own rule, for a file it did not see (root: the card's root,
// path: the file's full path).
bool not_card_content(const JobSettings& job, const std::string& root, const std::string& path,
                      std::string_view name);

// The card's path of a file on it, its separators as they stand.
std::string_view on_card(std::string_view root, std::string_view path);

// The card's path of a file on it, '/' between folders. The scan's paths
// all begin with the root's.
std::string card_path(const std::string& root, const std::string& path);

}  // namespace tarnlow::engine::internal
