#include "ascmhl/ignore.h"

#include <algorithm>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "ascmhl/internal/generation_read.h"
#include "ascmhl/internal/manifest.h"

namespace tarnlow::ascmhl {
namespace {

std::vector<std::string_view> split(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// "[a-z]", "[!0-9]": whether c is in the class at pattern[at], and where
// the class ends; npos when there is no closing bracket (then '[' is itself).
std::size_t match_class(std::string_view pattern, std::size_t at, char c, bool* in) {
  std::size_t i = at + 1;
  const bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
  if (negated) ++i;
  bool found = false;
  bool first = true;
  for (; i < pattern.size(); ++i) {
    if (pattern[i] == ']' && !first) {
      *in = found != negated;
      return i + 1;
    }
    first = false;
    char low = pattern[i];
    if (low == '\\' && i + 1 < pattern.size()) low = pattern[++i];
    char high = low;
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      high = pattern[i + 2];
      if (high == '\\' && i + 3 < pattern.size()) high = pattern[++i + 2];
      i += 2;
    }
    if (low <= c && c <= high) found = true;
  }
  return std::string_view::npos;
}

// The wildcard walk both levels share: stars take any run, and only the
// last star is backtracked to, so that a hostile pattern costs at most
// pattern x text steps. is_star(p): the pattern's unit at p is a star;
// step(p, n): where pattern and text stand after one unit matched, or
// nothing; next(n): the text's next unit.
template <typename IsStar, typename Step, typename Next>
bool wild_match(std::size_t pattern_size, std::size_t text_size, IsStar is_star, Step step,
                Next next) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_text = 0;
  while (n < text_size) {
    if (p < pattern_size && is_star(p)) {
      while (p < pattern_size && is_star(p)) ++p;
      star = p;
      star_text = n;
      continue;
    }
    if (p < pattern_size) {
      if (const std::optional<std::pair<std::size_t, std::size_t>> after = step(p, n)) {
        std::tie(p, n) = *after;
        continue;
      }
    }
    if (star == std::string_view::npos) return false;
    p = star;
    n = star_text = next(star_text);
  }
  while (p < pattern_size && is_star(p)) ++p;
  return p == pattern_size;
}

// One name against one segment of a pattern: '*' any run, '?' any one
// character (a whole UTF-8 sequence, as the standard's tools count them), a
// class, '\' taking the next literally.
bool match_name(std::string_view pattern, std::string_view name) {
  const auto next = [name](std::size_t at) {
    ++at;
    while (at < name.size() && (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80) ++at;
    return at;
  };
  using Step = std::optional<std::pair<std::size_t, std::size_t>>;
  return wild_match(
      pattern.size(), name.size(), [pattern](std::size_t p) { return pattern[p] == '*'; },
      [&](std::size_t p, std::size_t n) -> Step {
        const char c = pattern[p];
        if (c == '?') return std::pair(p + 1, next(n));
        if (c == '[') {
          bool in = false;
          const std::size_t end = match_class(pattern, p, name[n], &in);
          if (end != std::string_view::npos) {
            return in ? Step(std::pair(end, next(n))) : std::nullopt;
          }
        }
        const bool escaped = c == '\\' && p + 1 < pattern.size();
        if (pattern[escaped ? p + 1 : p] != name[n]) return std::nullopt;
        return std::pair(p + (escaped ? 2 : 1), n + 1);
      },
      next);
}

// Segments against the first count names, "**" taking any run of names
// (none too).
bool match_segments(const std::vector<std::string>& segments,
                    const std::vector<std::string_view>& names, std::size_t count) {
  return wild_match(
      segments.size(), count, [&segments](std::size_t s) { return segments[s] == "**"; },
      [&](std::size_t s, std::size_t n) -> std::optional<std::pair<std::size_t, std::size_t>> {
        if (!match_name(segments[s], names[n])) return std::nullopt;
        return std::pair(s + 1, n + 1);
      },
      [](std::size_t n) { return n + 1; });
}

}  // namespace

std::vector<std::string> default_ignore_patterns() { return {".DS_Store", "ascmhl", "ascmhl/"}; }

IgnoreList::IgnoreList(const std::vector<std::string>& patterns) {
  std::set<std::string_view> seen;
  for (std::string_view pattern : patterns) {
    if (!seen.insert(pattern).second) continue;  // once is enough
    if (seen.size() > kMaxIgnorePatterns) break;
    // Trailing spaces go unless escaped; blank lines and comments are none.
    while (!pattern.empty() && pattern.back() == ' ' &&
           !(pattern.size() >= 2 && pattern[pattern.size() - 2] == '\\')) {
      pattern.remove_suffix(1);
    }
    if (pattern.empty() || pattern.front() == '#') continue;
    Rule rule;
    if (pattern.front() == '!') {
      rule.negated = true;
      pattern.remove_prefix(1);
    } else if (pattern.size() >= 2 && pattern.front() == '\\' &&
               (pattern[1] == '!' || pattern[1] == '#')) {
      pattern.remove_prefix(1);
    }
    while (!pattern.empty() && pattern.back() == '/') {
      rule.folders_only = true;
      pattern.remove_suffix(1);
    }
    if (split(pattern).empty()) continue;  // "/" alone names nothing
    // A "/" before the end ties the pattern to the root; without one it
    // matches a name at any depth.
    if (pattern.find('/') == std::string_view::npos) rule.segments.emplace_back("**");
    for (const std::string_view part : split(pattern)) rule.segments.emplace_back(part);
    rules_.push_back(std::move(rule));
  }
}

bool IgnoreList::decides_ignored(const std::vector<std::string_view>& names, std::size_t count,
                                 bool is_folder) const {
  bool ignored = false;
  for (const Rule& rule : rules_) {
    if (rule.folders_only && !is_folder) continue;
    if (match_segments(rule.segments, names, count)) ignored = !rule.negated;
  }
  return ignored;
}

bool IgnoreList::ignores(std::string_view path, bool is_folder) const {
  if (rules_.empty()) return false;
  const std::vector<std::string_view> names = split(path);
  // A folder that is ignored takes all of its content with it.
  for (std::size_t count = 1; count < names.size(); ++count) {
    if (decides_ignored(names, count, true)) return true;
  }
  return !names.empty() && decides_ignored(names, names.size(), is_folder);
}

std::vector<std::string> latest_ignore_patterns(const std::filesystem::path& root,
                                                const std::vector<ChainEntry>& chain) {
  const auto latest = std::max_element(
      chain.begin(), chain.end(),
      [](const ChainEntry& a, const ChainEntry& b) { return a.sequence < b.sequence; });
  if (latest == chain.end()) return default_ignore_patterns();
  const internal::Manifest manifest = internal::read_generation(root, latest->path, nullptr);
  std::vector<std::string> patterns;
  std::unordered_set<std::string_view> seen;
  for (const std::string& pattern : manifest.ignore) {
    // Listed once each, as the reference tool keeps them.
    if (!pattern.empty() && seen.insert(pattern).second) patterns.push_back(pattern);
  }
  return patterns.empty() ? default_ignore_patterns() : patterns;
}

bool patterns_understood(const std::vector<std::string>& patterns) {
  return std::all_of(patterns.begin(), patterns.end(), [](std::string_view pattern) {
    if (!pattern.empty() && pattern.back() == '/') pattern.remove_suffix(1);
    // Comments, negations, classes, escapes, "**", paths and edge spaces
    // follow rules of their own there.
    return !pattern.empty() && pattern.front() != '#' && pattern.front() != '!' &&
           pattern.front() != ' ' && pattern.back() != ' ' &&
           pattern.find_first_of("/\\[]") == std::string_view::npos &&
           pattern.find("**") == std::string_view::npos;
  });
}

Ignored ignored_by(const IgnoreList& list, std::string_view path, bool is_directory) {
  if (list.ignores(path, false)) return Ignored::kWhole;
  if (is_directory && list.ignores(path, true)) return Ignored::kContents;
  return Ignored::kNo;
}

}  // namespace tarnlow::ascmhl
