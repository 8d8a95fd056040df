// A history's ignore patterns: what its generations leave out, in git's
// wildmatch rules as the standard's tools read them ("*" within a name,
// "**" across folders, a trailing "/" for folders only, "!" to take back,
// a pattern without "/" matching a name at any depth). A folder that is
// ignored is ignored with everything in it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ascmhl/history.h"

namespace tarnlow::ascmhl {

// ".DS_Store", "ascmhl", "ascmhl/": what a history without patterns gets.
std::vector<std::string> default_ignore_patterns();

// The patterns of the chain's latest generation, each once, or the default
// ones when the chain is empty or that generation lists none. Throws when
// that generation cannot be read: its patterns are not dropped unseen.
std::vector<std::string> latest_ignore_patterns(const std::filesystem::path& root,
                                                const std::vector<ChainEntry>& chain);

// Whether every pattern is a plain name glob ('*' and '?' only, no '/'
// but an optional last one). The reference tool matches patterns against
// whole absolute paths, so a pattern tied to the root, or with "**", means
// something else there; only these mean the same to both.
bool patterns_understood(const std::vector<std::string>& patterns);

// The patterns a list reads, each once: every path costs each pattern, and
// a real history has a handful. Those past it are not read (so that less,
// never more, is left out).
inline constexpr std::size_t kMaxIgnorePatterns = 1000;

class IgnoreList {
 public:
  explicit IgnoreList(const std::vector<std::string>& patterns);

  // path: relative to the history's root, '/' between folders.
  bool ignores(std::string_view path, bool is_folder) const;

 private:
  struct Rule {
    std::vector<std::string> segments;  // "**" stands for any folders
    bool negated = false;
    bool folders_only = false;
  };
  // The last rule that matches the first count names alone (not their
  // folders) decides.
  bool decides_ignored(const std::vector<std::string_view>& names, std::size_t count,
                       bool is_folder) const;

  std::vector<Rule> rules_;
};

enum class Ignored {
  kNo,
  kWhole,     // the entry is left out
  kContents,  // a folder matched by "name/": kept, everything in it left out
};

// How an entry is treated as the reference tool walks a folder: it matches
// each entry's path as a file's, so a "name/" pattern leaves the folder in
// and everything in it out.
Ignored ignored_by(const IgnoreList& list, std::string_view path, bool is_directory);

}  // namespace tarnlow::ascmhl
