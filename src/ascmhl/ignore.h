// A history's ignore patterns: what its generations leave out, in git's
// wildmatch rules as the standard's tools read them ("*" within a name,
// "**" across folders, a trailing "/" for folders only, "!" to take back,
// a pattern without "/" matching a name at any depth). A folder that is
// ignored is ignored with everything in it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnlow::ascmhl {

// What a history without patterns of its own ignores.
std::vector<std::string> default_ignore_patterns();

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
  // The last rule that matches path alone (not its folders) decides.
  bool decides_ignored(std::string_view path, bool is_folder) const;

  std::vector<Rule> rules_;
};

}  // namespace tarnlow::ascmhl
