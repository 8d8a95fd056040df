// Matchers whose meaning is the same on every system.
#pragma once

#include <gmock/gmock.h>

#include <regex>
#include <string>

namespace tarnlow::testing {

// Regular expressions with one syntax everywhere: GoogleTest's own use
// POSIX extended expressions on Linux but a small subset without brackets
// or counts on Windows.
MATCHER_P(MatchesWholly, pattern, "matches /" + std::string(pattern) + "/ whole") {
  return std::regex_match(std::string(arg), std::regex(std::string(pattern)));
}

MATCHER_P(HasMatchOf, pattern, "has a match of /" + std::string(pattern) + "/") {
  return std::regex_search(std::string(arg), std::regex(std::string(pattern)));
}

// An error message that says a file or folder is missing, in the system's
// words: "No such file or directory", or Windows' "File not found" and
// "Path not found" (from the C library there, too, the first).
inline auto SaysNotFound() {
#ifdef _WIN32
  return ::testing::AnyOf(::testing::HasSubstr("No such file or directory"),
                          ::testing::HasSubstr("File not found"),
                          ::testing::HasSubstr("Path not found"));
#else
  return ::testing::HasSubstr("No such file or directory");
#endif
}

}  // namespace tarnlow::testing
