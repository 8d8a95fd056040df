#include "update/version_compare.h"

#include <optional>
#include <string_view>
#include <vector>

namespace tarnlow::update {
namespace {

// The parts of a version as digit strings without leading zeros, or none
// when a part is not a decimal integer. Kept as text: a part longer than
// any integer type still compares correctly.
std::optional<std::vector<std::string_view>> parts_of(std::string_view version) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t dot = version.find('.');
    std::string_view part = version.substr(0, dot);
    if (part.empty()) return std::nullopt;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    while (part.size() > 1 && part.front() == '0') part.remove_prefix(1);
    parts.push_back(part);
    if (dot == std::string_view::npos) return parts;
    version.remove_prefix(dot + 1);
  }
}

// <0, 0, >0 as a is lower than, equal to or higher than b.
int compare_parts(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

}  // namespace

bool is_newer_version(std::string_view latest, std::string_view current) {
  if (latest.empty() || latest == current) return false;
  const auto offered = parts_of(latest);
  const auto running = parts_of(current);
  if (!offered || !running) return false;  // both 0.0.0
  for (std::size_t i = 0; i < offered->size() && i < running->size(); ++i) {
    if (const int order = compare_parts((*offered)[i], (*running)[i]); order != 0) return order > 0;
  }
  return offered->size() > running->size();
}

}  // namespace tarnlow::update
