// Checking a folder against its ASC MHL history: every file the history
// records read again and compared with its first (original) record, every
// generation compared with its C4 ID in the chain, each child history (a
// folder inside with its own) speaking for its own files, the history's
// ignore patterns and renames applied. Bit rot on an archive drive is found
// the day it matters less.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/status.h"

namespace tarnlow::ascmhl {

enum class FileVerdict {
  kMatched,     // read again: the recorded hash
  kChanged,     // another hash or size
  kMissing,     // recorded, not there
  kUnrecorded,  // there, in no generation
  kUnreadable,  // could not be read
  kUnchecked,   // recorded only with hashes this checker does not make
};

struct FileCheck {
  std::string path;  // relative to the root, '/' between folders
  FileVerdict verdict = FileVerdict::kMatched;
  std::string detail;  // what differs, or why it could not be read
};

struct HistoryCheck {
  std::vector<FileCheck> files;  // in path order
  // The history's own faults: a generation changed since the chain took its
  // C4 ID, one missing, one that cannot be read.
  std::vector<std::string> problems;
  // True only when there is a history and every recorded file matched,
  // none is unrecorded and the history has no fault.
  bool all_match() const;
};

// Whether root's "ascmhl" folder holds a chain or a generation.
bool has_history(const std::filesystem::path& root);

// Checks the files under root against its history into *check; fails
// (kNotFound) when root has none, or when the check could not be made.
Status check_history(const std::filesystem::path& root, HistoryCheck* check);

}  // namespace tarnlow::ascmhl
