#include "ascmhl/check.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "ascmhl/history.h"
#include "ascmhl/ignore.h"
#include "ascmhl/internal/file_hashes.h"
#include "ascmhl/internal/generation_read.h"
#include "ascmhl/internal/manifest.h"
#include "ascmhl/internal/xml.h"
#include "base/file_io.h"

namespace tarnlow::ascmhl {
namespace {

// What the history says of a file: as first recorded (its size, and each
// hash format's first value), as the reference tool checks a file against
// its original.
struct Record {
  std::optional<std::uint64_t> size;
  std::vector<std::pair<std::string, std::string>> hashes;  // format, value
  bool renamed_away = false;                                // a later generation moved it elsewhere
};

// One history: the checked folder's own, or a child's (a folder inside it
// with its own "ascmhl"), which alone speaks for the files under it.
struct History {
  std::filesystem::path root;
  std::string prefix;  // root relative to the checked folder, "" or ending in '/'
  std::unordered_map<std::string, Record> records;
  std::map<std::string, std::vector<std::string>> failed_in;            // path -> generations
  std::vector<std::string> ignore;                                      // the latest generation's
  std::vector<std::pair<std::string, internal::Reference>> references;  // with its generation
};

// check_file compares hashes as plain strings, and those made here are in lower case, so a record
// in capitals has to be brought to the same form.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A size as the standard writes it: decimal digits only ("-1" is no size,
// not 2^64 - 1).
std::optional<std::uint64_t> size_of(const std::string& text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || text.front() < '0' || text.front() > '9' || error != std::errc() ||
      stop != end) {
    return std::nullopt;
  }
  return value;
}

// A record of a generation into the history: a path's first record stays,
// a later one adds only a hash format not recorded before, a failed value
// (a check that found the file changed) is never taken for its content, and
// a rename carries the file's first record to its new path.
void add_record(internal::ManifestRecord&& in, const std::string& generation, History* history,
                std::vector<std::string>* problems) {
  if (in.path.empty()) return;
  Record record;
  if (in.size) {
    record.size = size_of(*in.size);
    if (!record.size) {
      // This record only: the generation's others still count.
      problems->push_back(history->prefix + generation + ": the record of " + in.path +
                          " has a size that is no number: " + *in.size);
      return;
    }
  }
  bool failed = false;
  for (internal::HashValue& hash : in.hashes) {
    if (hash.action == "failed") {
      failed = true;
      continue;
    }
    // C4 IDs are base 58, where case matters; the others are hex.
    record.hashes.emplace_back(hash.format,
                               hash.format == "c4" ? std::move(hash.value) : lower(hash.value));
  }
  if (!in.previous_path.empty() && in.previous_path != in.path) {
    const auto before = history->records.find(in.previous_path);
    if (before != history->records.end()) {
      before->second.renamed_away = true;
      Record moved = before->second;
      moved.renamed_away = false;
      if (!moved.size) moved.size = record.size;
      for (auto& hash : record.hashes) moved.hashes.push_back(std::move(hash));
      record = std::move(moved);
    }
  }
  const auto [known, first] = history->records.try_emplace(in.path, std::move(record));
  if (!first) {
    for (auto& hash : record.hashes) {
      const bool recorded =
          std::any_of(known->second.hashes.begin(), known->second.hashes.end(),
                      [&hash](const auto& had) { return had.first == hash.first; });
      if (!recorded) known->second.hashes.push_back(std::move(hash));
    }
  }
  if (failed) history->failed_in[in.path].push_back(generation);
}

// buffer: one for all the files, so that each small file costs its read,
// not a new megabyte.
FileCheck check_file(const std::filesystem::path& file, const std::string& path,
                     const Record& record, const std::vector<std::string>* failed_in,
                     std::vector<char>* buffer) {
  std::set<std::string> formats;
  for (const auto& [format, value] : record.hashes) formats.insert(format);
  internal::FileHashes hashes(formats);
  if (!hashes.any()) return {path, FileVerdict::kUnchecked, "no hash this checker makes"};
  UniqueFile in(nullptr, &std::fclose);
  std::uint64_t expected = 0;
  if (const Status opened = open_regular_file(file, &in, &expected); !opened.is_ok()) {
    return {path, FileVerdict::kUnreadable, "cannot be opened: " + opened.message()};
  }
  if (buffer->empty()) buffer->resize(1 << 20);
  std::uint64_t size = 0;
  std::size_t got = 0;
  while ((got = std::fread(buffer->data(), 1, buffer->size(), in.get())) > 0) {
    hashes.update(buffer->data(), got);
    size += got;
  }
  if (std::ferror(in.get())) return {path, FileVerdict::kUnreadable, "a read failed"};
  std::string failed;
  if (failed_in != nullptr) {
    for (const std::string& generation : *failed_in) {
      failed += (failed.empty() ? "; recorded as failed in " : ", ") + generation;
    }
  }
  if (record.size && *record.size != size) {
    return {path, FileVerdict::kChanged,
            "size " + std::to_string(size) + ", recorded " + std::to_string(*record.size) + failed};
  }
  for (const auto& [format, value] : hashes.values()) {
    const auto recorded =
        std::find_if(record.hashes.begin(), record.hashes.end(),
                     [&wanted = format](const auto& had) { return had.first == wanted; });
    if (recorded->second != value) {
      return {path, FileVerdict::kChanged,
              format + " " + value + ", recorded " + recorded->second + failed};
    }
  }
  return {path, FileVerdict::kMatched, {}};
}

// Reads the history at root: its chain, then each generation the chain
// lists, in order, each compared with its C4 ID. c4_of keeps each
// generation's C4 ID by its path from the checked folder, for the parents'
// references.
History load_history(const std::filesystem::path& root, const std::string& prefix,
                     std::vector<std::string>* problems,
                     std::map<std::string, std::string>* c4_of) {
  History history;
  history.root = root;
  history.prefix = prefix;
  const std::filesystem::path folder = root / internal::kFolder;
  std::set<std::string> unlisted = internal::generation_files(folder);
  std::vector<ChainEntry> chain;
  std::error_code ec;
  if (!std::filesystem::exists(folder / internal::kChainFile, ec)) {
    if (!unlisted.empty()) {
      problems->push_back(prefix + "ascmhl holds " + std::to_string(unlisted.size()) +
                          " generation(s) but no chain (ascmhl_chain.xml), which alone vouches "
                          "for them: the history is damaged and none of its records is trusted");
    }
    return history;
  }
  try {
    chain = read_chain(root);
  } catch (const std::exception& e) {
    problems->push_back(prefix + "ascmhl/" + internal::kChainFile + ": " + e.what());
    return history;
  }
  std::sort(chain.begin(), chain.end(),
            [](const ChainEntry& a, const ChainEntry& b) { return a.sequence < b.sequence; });
  bool latest_read = false;
  for (const ChainEntry& generation : chain) {
    const std::string shown = prefix + generation.path;
    unlisted.erase(generation.path);
    latest_read = false;
    try {
      internal::check_generation_name(folder, generation.path);
      const std::filesystem::path file = folder / utf8_path(generation.path);
      std::error_code missing;
      if (!std::filesystem::exists(std::filesystem::symlink_status(file, missing))) {
        throw std::runtime_error("is missing: the chain lists it, the folder does not hold it");
      }
      // A generation's records count only once it is known to be whole: a
      // first read checks it, a second takes its records, so that memory
      // holds records, never a generation's worth of them twice.
      internal::Manifest manifest =
          internal::read_manifest(file, [](internal::ManifestRecord&&) {});
      if (!manifest.c4.empty()) {
        (*c4_of)[prefix + internal::kFolder + "/" + generation.path] = manifest.c4;
        if (manifest.c4 != generation.c4) {
          problems->push_back(shown + " has changed since it was written");
        }
      }
      if (!manifest.fault.empty()) throw std::runtime_error(manifest.fault);
      const std::string first_c4 = manifest.c4;
      manifest = internal::read_manifest(file, [&](internal::ManifestRecord&& record) {
        add_record(std::move(record), generation.path, &history, problems);
      });
      if (!manifest.fault.empty() || manifest.c4 != first_c4) {
        throw std::runtime_error("changed while it was read");
      }
      for (internal::Reference& reference : manifest.references) {
        history.references.emplace_back(generation.path, std::move(reference));
      }
      if (manifest.ignore.size() > kMaxIgnorePatterns) {
        problems->push_back(shown + ": " + std::to_string(manifest.ignore.size()) +
                            " ignore patterns, of which only the first " +
                            std::to_string(kMaxIgnorePatterns) + " are read");
      }
      history.ignore = std::move(manifest.ignore);
      latest_read = true;
    } catch (const std::exception& e) {
      problems->push_back(shown + ": " + e.what());
    }
  }
  if (history.ignore.empty() || !latest_read) history.ignore = default_ignore_patterns();
  for (const std::string& name : unlisted) {
    problems->push_back(prefix + "ascmhl/" + name +
                        " is not in the chain (ascmhl_chain.xml): no C4 ID vouches for it, so "
                        "its records are not trusted");
  }
  return history;
}

// A child history's generation a parent's generation names: a relative
// path inside the checked folder, of the form "{folder}/ascmhl/{name}".
bool reference_path_is_plain(const std::string& path) {
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string::npos ||
      path.find(':') != std::string::npos) {
    return false;
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::string part = path.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = slash + 1;
  }
  const std::filesystem::path generic(path);
  return generic.parent_path().filename() == internal::kFolder &&
         generic.parent_path().has_parent_path();
}

void check_references(const History& history, const std::filesystem::path& checked,
                      const std::map<std::string, std::string>& c4_of,
                      std::vector<std::string>* problems) {
  for (const auto& [generation, reference] : history.references) {
    const std::string where = history.prefix + generation + ": the child history's generation " +
                              history.prefix + reference.path;
    if (!reference_path_is_plain(reference.path)) {
      problems->push_back(where + " lies outside the folder: not followed");
      continue;
    }
    const std::string path = history.prefix + reference.path;
    auto known = c4_of.find(path);
    std::string c4;
    if (known != c4_of.end()) {
      c4 = known->second;
    } else {
      std::error_code ec;
      const auto status = std::filesystem::symlink_status(checked / utf8_path(path), ec);
      if (!std::filesystem::exists(status)) {
        problems->push_back(where + " is missing: the child history was removed or moved");
        continue;
      }
      if (!std::filesystem::is_regular_file(status)) {
        problems->push_back(where + " is not a regular file");
        continue;
      }
      c4 = internal::read_manifest(checked / utf8_path(path), [](internal::ManifestRecord&&) {}).c4;
    }
    if (c4 != reference.c4) {
      problems->push_back(where + " has changed since it was referenced");
    }
  }
}

// Checks the files under history's root against it, and finds the child
// histories there, which are checked in turn against their own.
// The ignore lists of the histories above a child and its own, each with
// its root's path from the checked folder.
using IgnoreLists = std::vector<std::pair<std::string, const IgnoreList*>>;

void check_tree(const std::filesystem::path& checked, History history, HistoryCheck* check,
                std::map<std::string, std::string>* c4_of, IgnoreLists lists) {
  const IgnoreList own(history.ignore);
  lists.emplace_back(history.prefix, &own);
  // Left out by the patterns of the history that holds it or of one above:
  // never UNRECORDED nor MISSING. A file a generation records is checked
  // all the same: patterns keep noise out of a check, never a file.
  const auto ignored = [&lists, &history](const std::string& path, bool is_folder) {
    const std::string full = history.prefix + path;
    return std::any_of(lists.begin(), lists.end(), [&](const auto& list) {
      return list.second->ignores(std::string_view(full).substr(list.first.size()), is_folder);
    });
  };
  std::map<std::string, std::filesystem::path> present;
  std::vector<std::pair<std::filesystem::path, std::string>> children;  // root, its path
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(history.root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string relative = generic_utf8_text(it->path().lexically_relative(history.root));
    std::error_code type_error;
    if (it->is_directory(type_error)) {
      if (it.depth() == 0 && relative == internal::kFolder) {
        it.disable_recursion_pending();
        continue;
      }
      if (!it->is_symlink(type_error) && internal::holds_history_folder(it->path())) {
        children.emplace_back(it->path(), relative);
        it.disable_recursion_pending();
      }
      continue;
    }
    if (it->is_regular_file(type_error)) present[relative] = it->path();
  }
  if (ec) {
    check->problems.push_back(history.prefix +
                              "the folder could not be listed whole: " + ec.message());
  }
  auto under_child = [&children](const std::string& path) {
    return std::any_of(children.begin(), children.end(), [&path](const auto& child) {
      return path.size() > child.second.size() &&
             path.compare(0, child.second.size(), child.second) == 0 &&
             path[child.second.size()] == '/';
    });
  };
  // In path order, as the folders hold them, not in the records' order.
  std::vector<char> buffer;
  for (const auto& [path, file] : present) {
    const auto record = history.records.find(path);
    if (record == history.records.end()) {
      if (!ignored(path, false)) {
        check->files.push_back({history.prefix + path, FileVerdict::kUnrecorded, {}});
      }
      continue;
    }
    const auto failed = history.failed_in.find(path);
    check->files.push_back(check_file(file, history.prefix + path, record->second,
                                      failed == history.failed_in.end() ? nullptr : &failed->second,
                                      &buffer));
  }
  for (const auto& [path, record] : history.records) {
    if (present.contains(path) || record.renamed_away || ignored(path, false)) continue;
    // A file under a child history is the child's to check; the parent
    // only notices that it is gone.
    std::error_code exists_error;
    if (under_child(path) &&
        std::filesystem::exists(history.root / utf8_path(path), exists_error)) {
      continue;
    }
    check->files.push_back({history.prefix + path, FileVerdict::kMissing, {}});
  }
  for (const auto& [root, path] : children) {
    History child = load_history(root, history.prefix + path + "/", &check->problems, c4_of);
    check_tree(checked, std::move(child), check, c4_of, lists);
  }
  // After the children: their generations' C4 IDs are known by now.
  check_references(history, checked, *c4_of, &check->problems);
}

}  // namespace

bool HistoryCheck::all_match() const {
  // An unreadable or unchecked file counts against the folder just as a changed one does. An empty
  // file list passes, as all_of is true for it.
  return problems.empty() && std::all_of(files.begin(), files.end(), [](const FileCheck& file) {
           return file.verdict == FileVerdict::kMatched;
         });
}

bool has_history(const std::filesystem::path& root) {
  std::error_code ec;
  return std::filesystem::exists(root / internal::kFolder / internal::kChainFile, ec) ||
         !internal::generation_files(root / internal::kFolder).empty();
}

Status check_history(const std::filesystem::path& root, HistoryCheck* check) {
  *check = {};
  if (!has_history(root)) {
    return Status::error(StatusCode::kNotFound, utf8_text(root) + " has no ASC MHL history");
  }
  try {
    std::map<std::string, std::string> c4_of;
    History history = load_history(root, "", &check->problems, &c4_of);
    check_tree(root, std::move(history), check, &c4_of, {});
    std::sort(check->files.begin(), check->files.end(),
              [](const FileCheck& a, const FileCheck& b) { return a.path < b.path; });
  } catch (const std::exception& e) {
    return Status::error(e.what());
  }
  return Status::ok();
}

}  // namespace tarnlow::ascmhl
