/*
 * Reads a folder's files against two sources and merges the findings into one report. The ASC MHL
 * history goes first; the paths it settled are then handed to the offload record's check along
 * with the copies that record knows. Both add to one list of files, and faults of either source
 * collect as problems. Mismatches, problems and the closing count go to stdout, while the reasons
 * for exit code 2 go to stderr.
 */
#include "app/verify_command.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include <algorithm>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "ascmhl/check.h"
#include "base/file_io.h"
#include "log/log_format.h"
#include "offload/offload_record.h"
#include "offload/record_check.h"

namespace tarnlow::app {
namespace {

// There is no default case: a value outside those listed falls through to the empty text.
const char* word(ascmhl::FileVerdict verdict) {
  switch (verdict) {
    case ascmhl::FileVerdict::kMatched:
      return "ok";
    case ascmhl::FileVerdict::kChanged:
      return "CHANGED";
    case ascmhl::FileVerdict::kMissing:
      return "MISSING";
    case ascmhl::FileVerdict::kUnrecorded:
      return "UNRECORDED";
    case ascmhl::FileVerdict::kUnreadable:
      return "UNREADABLE";
    case ascmhl::FileVerdict::kUnchecked:
      return "UNCHECKED";
  }
  return "";
}

}  // namespace

int run_verify(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s verify FOLDER\n", argv[0]);
    return 2;
  }
  std::error_code ec;
  // Made absolute and tidied as text alone: from /media, "cards/../backup" becomes
  // "/media/backup". Symbolic links are not resolved.
  const std::filesystem::path folder =
      std::filesystem::absolute(utf8_path(argv[2]), ec).lexically_normal();
  if (!std::filesystem::is_directory(folder, ec)) {
    std::fprintf(stderr, "%s is not a folder.\n", log::printable(argv[2]).c_str());
    return 2;
  }
  const std::string shown = folder.string();
  std::vector<ascmhl::FileCheck> files;
  std::vector<std::string> problems;
  bool has_history = false;
  if (ascmhl::has_history(folder)) {
    ascmhl::HistoryCheck check;
    // A failed check leaves has_history false and files empty, but its message becomes a problem,
    // so the run goes on to the offload record and still ends with 1.
    if (const Status checked = ascmhl::check_history(folder, &check); checked.is_ok()) {
      files = std::move(check.files);
      problems = std::move(check.problems);
      has_history = true;
    } else {
      problems.push_back(checked.message());
    }
  }
  // The offload record: the copies it holds here that the history does not
  // cover (verification was on, the manifests were not).
  std::size_t recorded = 0;
  const std::filesystem::path record_file = offload::default_record_file();
  if (std::filesystem::exists(record_file, ec)) {
    std::unique_ptr<offload::OffloadRecord> record;
    std::unordered_map<std::string, offload::KnownCopy> known;
    Status read = offload::OffloadRecord::open(record_file, &record);
    // Runs only on an opened record; the first failure stays in read and is reported once below.
    if (read.is_ok()) read = record->known_under(folder, &known);
    if (read.is_ok()) {
      recorded = known.size();
      std::set<std::string> checked;
      for (const ascmhl::FileCheck& file : files) checked.insert(file.path);
      try {
        // The last argument is true only when no history could be read and the record knows at
        // least one copy here.
        auto more = offload::check_record(folder, known, checked, !has_history && !known.empty());
        files.insert(files.end(), more.begin(), more.end());
      } catch (const std::exception& e) {  // out of memory: said, never the end of the program
        read = Status::error(e.what());
      }
    }
    if (!read.is_ok()) {
      std::printf("RECORD: the offload record %s cannot be read: %s\n",
                  log::printable(record_file.string()).c_str(),
                  log::printable(read.message()).c_str());
      // Counted as a problem so that the exit code is 1 even if every file of the history matched.
      problems.push_back(read.message());
    }
  }
  // An empty problems list is required too: a source that failed to read must be reported, not
  // passed off as absent.
  if (!has_history && recorded == 0 && problems.empty()) {
    std::fprintf(stderr,
                 "%s has no ASC MHL history and no copies in the offload record: nothing to "
                 "check.\n",
                 log::printable(shown).c_str());
    return 2;
  }
  std::sort(files.begin(), files.end(),
            [](const ascmhl::FileCheck& a, const ascmhl::FileCheck& b) { return a.path < b.path; });
  std::size_t matched = 0;
  for (const ascmhl::FileCheck& file : files) {
    if (file.verdict == ascmhl::FileVerdict::kMatched) {
      ++matched;
      continue;
    }
    // Names come from the folder and the history: a control character in
    // one must not reach the terminal as such.
    std::printf("%s: %s%s%s\n", word(file.verdict), log::printable(file.path).c_str(),
                file.detail.empty() ? "" : " (",
                file.detail.empty() ? "" : (log::printable(file.detail) + ")").c_str());
  }
  for (const std::string& problem : problems) {
    std::printf("HISTORY: %s\n", log::printable(problem).c_str());
  }
  // Without this, an empty history over an empty folder would print "0 of 0" and return 0, as if
  // something had been verified.
  if (files.empty() && problems.empty()) {
    std::fprintf(stderr,
                 "%s: its history lists no file and the folder holds none: nothing to check.\n",
                 log::printable(shown).c_str());
    return 2;
  }
  std::printf("%zu of %zu files match their history in %s.\n", matched, files.size(),
              log::printable(shown).c_str());
  // 11 of 12 matched gives 1, and so does 12 of 12 with one problem.
  return matched == files.size() && problems.empty() ? 0 : 1;
}

}  // namespace tarnlow::app
