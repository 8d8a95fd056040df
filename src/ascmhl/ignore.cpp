#include "ascmhl/ignore.h"

#include <algorithm>

#include "ascmhl/generation_read.h"
#include "ascmhl/internal.h"

namespace tarnlow::ascmhl {
namespace {

using internal::named;
using internal::text_of;

// '*' any run of characters, '?' one character (a whole UTF-8 sequence,
// as the reference tool's text matching counts them), the rest literally.
bool glob_matches(std::string_view pattern, std::string_view name) {
  const auto next = [](std::string_view text, std::size_t at) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    return at;
  };
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n = next(name, n);
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = resume = next(name, resume);
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

std::vector<std::string> default_ignore_patterns() { return {".DS_Store", "ascmhl", "ascmhl/"}; }

std::vector<std::string> latest_ignore_patterns(const std::filesystem::path& root,
                                                const std::vector<ChainEntry>& chain) {
  const auto latest = std::max_element(
      chain.begin(), chain.end(),
      [](const ChainEntry& a, const ChainEntry& b) { return a.sequence < b.sequence; });
  if (latest == chain.end()) return default_ignore_patterns();
  const internal::XmlDocument document = internal::read_generation(root, latest->path);
  std::vector<std::string> patterns;
  for (xmlNode* part = xmlDocGetRootElement(document.get())->children; part != nullptr;
       part = part->next) {
    if (!named(part, "processinfo")) continue;
    for (xmlNode* ignore = part->children; ignore != nullptr; ignore = ignore->next) {
      if (!named(ignore, "ignore")) continue;
      for (xmlNode* pattern = ignore->children; pattern != nullptr; pattern = pattern->next) {
        if (!named(pattern, "pattern")) continue;
        std::string text = text_of(pattern);
        // Listed once each, as the reference tool keeps them.
        if (!text.empty() && std::find(patterns.begin(), patterns.end(), text) == patterns.end()) {
          patterns.push_back(std::move(text));
        }
      }
    }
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

Ignored ignored_by(const std::vector<std::string>& patterns, std::string_view name,
                   bool is_directory) {
  Ignored result = Ignored::kNo;
  for (std::string_view pattern : patterns) {
    const bool folders_only = !pattern.empty() && pattern.back() == '/';
    if (folders_only) pattern.remove_suffix(1);
    if (!glob_matches(pattern, name)) continue;
    if (!folders_only) return Ignored::kWhole;
    if (is_directory) result = Ignored::kContents;
  }
  return result;
}

}  // namespace tarnlow::ascmhl
