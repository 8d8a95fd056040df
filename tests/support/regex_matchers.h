// Regular-expression matchers with one syntax everywhere: GoogleTest's own
// use POSIX extended expressions on Linux but a small subset without
// brackets or counts on Windows.
#pragma once

#include <gmock/gmock.h>

#include <regex>
#include <string>

namespace tarnlow::testing {

MATCHER_P(MatchesWholly, pattern, "matches /" + std::string(pattern) + "/ whole") {
  return std::regex_match(std::string(arg), std::regex(std::string(pattern)));
}

MATCHER_P(HasMatchOf, pattern, "has a match of /" + std::string(pattern) + "/") {
  return std::regex_search(std::string(arg), std::regex(std::string(pattern)));
}

}  // namespace tarnlow::testing
