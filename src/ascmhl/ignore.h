// A history's ignore patterns: what its latest generation lists, kept by
// every generation added after it, and how a name is matched against them
// (the git-style wildcards the reference tool uses, for the patterns whose
// matching is certain here).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ascmhl/history.h"

namespace tarnlow::ascmhl {

// ".DS_Store", "ascmhl", "ascmhl/": what a history without patterns gets.
std::vector<std::string> default_ignore_patterns();

// The patterns of the chain's latest generation, or the default ones when
// the chain is empty or that generation lists none. Throws when that
// generation cannot be read: its patterns are not dropped unseen.
std::vector<std::string> latest_ignore_patterns(const std::filesystem::path& root,
                                                const std::vector<ChainEntry>& chain);

// Whether every pattern is a plain name glob ('*' and '?' only, no '/'
// but an optional last one): the kind whose matching here is that of the
// reference tool. With any other kind, what the reference tool leaves out
// of a folder is not known for certain.
bool patterns_understood(const std::vector<std::string>& patterns);

enum class Ignored {
  kNo,
  kWhole,     // the entry is left out
  kContents,  // a folder matched by "name/": kept, everything in it left out
};

// How an entry of this name is treated (patterns_understood ones only).
Ignored ignored_by(const std::vector<std::string>& patterns, std::string_view name,
                   bool is_directory);

}  // namespace tarnlow::ascmhl
