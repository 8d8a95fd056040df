// Histories inside a history: a folder below a destination's root with an
// "ascmhl" folder of its own (a card folder a DIT already sealed). As with
// the reference tool, a file inside one is recorded in that history only;
// the parent's generation names the child's generation in "<references>".
#pragma once

#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ascmhl/history.h"

#include "base/status.h"

namespace tarnlow::ascmhl {

// The innermost history holding the folder (relative to root, '/' between
// folders): its root's path relative to root, empty for root's own. Looks
// at the folder and each folder above it, nothing else.
std::string owning_history(const std::filesystem::path& root, const std::string& folder);

// The child histories in the folders' subtrees, outermost only (a history
// inside one is that one's child), as paths relative to root; links are
// not followed. Walks those subtrees only, never the rest of root.
std::set<std::string> child_histories_within(const std::filesystem::path& root,
                                             const std::set<std::string>& folders);

// Adds a generation to root's history listing entries (paths relative to
// root) and, before it, one to each history inside it that holds some of
// them, listing those instead (paths relative to that history), or that
// holds such a history. Each generation references its direct children's
// new generations and the latest generation of every other child history
// in the folders it placed files into. *written: the generations' paths,
// root's last; a failure says why a generation could not be written (those
// written before it stay, each whole and chained).
Status add_generations(const std::filesystem::path& root, const std::vector<HashEntry>& entries,
                       const Creator& creator, std::time_t now,
                       std::vector<std::filesystem::path>* written);

}  // namespace tarnlow::ascmhl
