// What the checks of a history say, as texts a test compares; and rot.
#pragma once

#include <filesystem>
#include <source_location>
#include <string>
#include <vector>

#include "ascmhl/check.h"
#include "support/expect_ok.h"
#include "support/temp_dir.h"

namespace tarnlow::ascmhl {

// The check of root's history; a check that could not be made is the
// test's failure, reported where it was asked for.
inline HistoryCheck checked(const std::filesystem::path& root,
                            std::source_location where = std::source_location::current()) {
  HistoryCheck check;
  tarnlow::testing::expect_ok(check_history(root, &check), where);
  return check;
}

// "path verdict" for each file, in path order.
inline std::vector<std::string> verdicts(const HistoryCheck& check) {
  std::vector<std::string> texts;
  for (const FileCheck& file : check.files) {
    texts.push_back(file.path + " " + std::to_string(static_cast<int>(file.verdict)));
  }
  return texts;
}

// Flips one bit of the file, its size and time kept: what rot does.
inline void rot(const std::filesystem::path& file, std::size_t at) {
  std::string bytes = tarnlow::testing::read_file(file);
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  const auto when = std::filesystem::last_write_time(file);
  tarnlow::testing::write_file(file, bytes);
  std::filesystem::last_write_time(file, when);
}

}  // namespace tarnlow::ascmhl
