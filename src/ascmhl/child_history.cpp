/*
 * Splits one set of entries among nested histories and writes a generation for each history
 * concerned. The entries are grouped by their innermost history, then the generations are written
 * from the deepest history up to root, each new file's path and C4 handed to its parent through a
 * map. Paths stay relative to root until they are listed or referenced, when they are cut to the
 * history that names them. Nothing is kept between calls: the histories are looked up on disk each
 * time.
 */
#include "ascmhl/child_history.h"

#include <algorithm>
#include <map>
#include <system_error>

#include "ascmhl/internal/xml.h"
#include "base/file_io.h"
#include "hash/c4.h"

namespace tarnlow::ascmhl {
namespace {

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// path relative to the history at base ("" for root), which holds it.
std::string relative_to(const std::string& base, const std::string& path) {
  // The + 1 drops the slash: base "A/B" and path "A/B/c.mov" give "c.mov". A path equal to base
  // would make substr throw, so it must lie below it.
  return base.empty() ? path : path.substr(base.size() + 1);
}

void find_children(const std::filesystem::path& folder, const std::string& relative,
                   std::set<std::string>* found) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    // symlink_status describes the link itself, so a linked folder is not entered and the walk
    // cannot circle. An entry whose status fails is skipped, and the increment resets ec before
    // the loop tests it.
    if (!std::filesystem::is_directory(it->symlink_status(ec)) || ec) continue;
    const std::string name = utf8_text(it->path().filename());
    if (name == "ascmhl") continue;
    const std::string path = joined(relative, name);
    if (internal::holds_history_folder(it->path())) {
      found->insert(path);  // what lies deeper is that history's own
    } else {
      find_children(it->path(), path, found);
    }
  }
}

// The latest generation of the child history at child, as its chain names it.
std::optional<HashListReference> latest_generation(const std::filesystem::path& root,
                                                   const std::string& child,
                                                   const std::string& from) {
  const std::vector<ChainEntry> chain = read_chain(root / utf8_path(child));
  if (chain.empty()) return std::nullopt;
  // The highest sequence decides, not the place in the chain. With from "A", child "A/B" and a
  // latest file "0002_x.mhl", the reference's path is "B/ascmhl/0002_x.mhl".
  const auto latest = std::max_element(
      chain.begin(), chain.end(),
      [](const ChainEntry& a, const ChainEntry& b) { return a.sequence < b.sequence; });
  return HashListReference{.path = relative_to(from, child) + "/ascmhl/" + latest->path,
                           .c4 = latest->c4};
}

}  // namespace

std::string owning_history(const std::filesystem::path& root, const std::string& folder) {
  // Climbs from "A/B/C" to "A/B" to "A" and stops at the first that holds a history. Root itself
  // is not tested: the empty result stands for it either way.
  for (std::string at = folder; !at.empty(); at = parent_of(at)) {
    if (internal::holds_history_folder(root / utf8_path(at))) return at;
  }
  return {};
}

std::set<std::string> child_histories_within(const std::filesystem::path& root,
                                             const std::set<std::string>& folders) {
  std::set<std::string> found;
  for (const std::string& folder : folders) find_children(root / utf8_path(folder), folder, &found);
  return found;
}

namespace {

std::vector<std::filesystem::path> add_each_generation(const std::filesystem::path& root,
                                                       const std::vector<HashEntry>& entries,
                                                       const Creator& creator, std::time_t now) {
  // Each history's entries, relative to it, and the folders they lie in.
  std::map<std::string, std::vector<HashEntry>> listed{{"", {}}};
  std::map<std::string, std::set<std::string>> folders;
  for (const HashEntry& entry : entries) {
    const std::string folder = parent_of(entry.path);
    const std::string history = owning_history(root, folder);
    HashEntry own = entry;
    own.path = relative_to(history, entry.path);
    listed[history].push_back(std::move(own));
    // Kept relative to root, unlike the entry's path, because the search for child histories
    // starts there.
    folders[history].insert(folder);
    // Every history above it gets a generation too, to name the new one.
    for (std::string child = history; !child.empty();) {
      child = owning_history(root, parent_of(child));
      // Indexing alone makes an empty list, which is enough to give this history its turn below.
      listed[child];
    }
  }
  // The deepest first: a parent references its children's new generations.
  std::vector<std::string> order;
  for (const auto& [history, unused] : listed) order.push_back(history);
  std::stable_sort(order.begin(), order.end(), [](const std::string& a, const std::string& b) {
    // Depth is the slashes plus one for a non-empty path: "" gives 0, "A" 1, "A/B" 2. Without that
    // one, root would tie with "A" and, sorted first in the map, be written before it.
    return std::count(a.begin(), a.end(), '/') + !a.empty() >
           std::count(b.begin(), b.end(), '/') + !b.empty();
  });
  std::map<std::string, std::vector<std::pair<std::string, HashListReference>>> made;
  std::vector<std::filesystem::path> written;
  for (const std::string& history : order) {
    std::vector<HashListReference> references;
    std::set<std::string> named;
    for (auto& [child, reference] : made[history]) {
      named.insert(child);
      references.push_back(reference);
    }
    for (const std::string& child : child_histories_within(root, folders[history])) {
      // A child with a new generation from this run is already referenced; its chain would only
      // name it a second time.
      if (!named.insert(child).second) continue;
      if (auto reference = latest_generation(root, child, history)) {
        references.push_back(std::move(*reference));
      }
    }
    const std::filesystem::path history_root = history.empty() ? root : root / utf8_path(history);
    const std::filesystem::path generation =
        add_generation(history_root, listed[history], creator, now, references);
    written.push_back(generation);
    if (!history.empty()) {
      const std::string parent = owning_history(root, parent_of(history));
      // The parent is less deep, so its turn is still to come and it finds this reference then.
      made[parent].emplace_back(
          history, HashListReference{.path = relative_to(parent, history) + "/ascmhl/" +
                                             utf8_text(generation.filename()),
                                     .c4 = hash::c4_id(internal::read_whole(generation))});
    }
  }
  return written;
}

}  // namespace

Status add_generations(const std::filesystem::path& root, const std::vector<HashEntry>& entries,
                       const Creator& creator, std::time_t now,
                       std::vector<std::filesystem::path>* written) {
  written->clear();
  // The paths are assigned only once the whole run succeeds: after a failure *written is empty,
  // even if deeper generations are already on disk.
  try {
    *written = add_each_generation(root, entries, creator, now);
  } catch (const std::exception& e) {
    return Status::error(e.what());
  }
  return Status::ok();
}

}  // namespace tarnlow::ascmhl
