/*
 * Reads recorded copies again and tells how each compares with its record. check_record() makes
 * each recorded path relative to the folder and hands those not yet checked to check_one(), which
 * hashes the file and returns one verdict. The optional walk of the folder comes second, since it
 * needs the full set of recorded paths to tell which files are unrecorded.
 */
#include "offload/record_check.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/temporary_copy_name.h"
#include "hash/file_hash.h"

namespace tarnlow::offload {
namespace {

ascmhl::FileCheck check_one(const std::string& relative, const std::filesystem::path& file,
                            const KnownCopy& known) {
  std::error_code ec;
  // symlink_status() does not follow links, so a link whose target is gone is not kMissing: it
  // goes on to the read.
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
    return {relative, ascmhl::FileVerdict::kMissing, {}};
  }
  std::string sha256;
  std::string xxh128;
  std::uintmax_t bytes = 0;
  const Status read = hash::hash_file(file, {}, &sha256, &bytes, &xxh128);
  if (!read.is_ok()) return {relative, ascmhl::FileVerdict::kUnreadable, read.message()};
  // Compared before the hashes, so that a change of length is told by its sizes: "size 10
  // recorded, 12 found".
  if (bytes != known.size) {
    return {relative, ascmhl::FileVerdict::kChanged,
            fmt::format("size {} recorded, {} found", known.size, bytes)};
  }
  // xxh128 where the record has it; SHA-256 otherwise.
  const bool by_xxh = !known.xxh128.empty();
  const std::string& expected = by_xxh ? known.xxh128 : known.sha256;
  const std::string& found = by_xxh ? xxh128 : sha256;
  if (expected != found) {
    return {relative, ascmhl::FileVerdict::kChanged,
            fmt::format("{} {} recorded, {} found", by_xxh ? "xxh128" : "sha256", expected, found)};
  }
  return {relative, ascmhl::FileVerdict::kMatched, {}};
}

}  // namespace

std::vector<ascmhl::FileCheck> check_record(const std::filesystem::path& folder,
                                            const std::unordered_map<std::string, KnownCopy>& known,
                                            const std::set<std::string>& checked,
                                            bool list_unrecorded) {
  std::vector<ascmhl::FileCheck> files;
  std::set<std::string> recorded;
  for (const auto& [path, copy] : known) {
    // The record keeps its paths as UTF-8 texts.
    const std::filesystem::path file = utf8_path(path);
    // Works on the text of the paths alone, so it serves a missing file too: /a/b/c.mov under /a
    // gives b/c.mov.
    const std::string relative = file.lexically_relative(folder).generic_string();
    recorded.insert(relative);
    if (checked.contains(relative)) continue;
    files.push_back(check_one(relative, file, copy));
  }
  if (list_unrecorded) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      // Only at the top level: an "ascmhl" folder deeper down is walked like the others.
      if (it.depth() == 0 && it->path().filename() == "ascmhl" && it->is_directory(ec)) {
        it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file(ec) || is_temporary_copy_name(it->path().filename().string())) {
        continue;
      }
      const std::string relative = it->path().lexically_relative(folder).generic_string();
      if (!recorded.contains(relative) && !checked.contains(relative)) {
        files.push_back({relative, ascmhl::FileVerdict::kUnrecorded, {}});
      }
    }
  }
  // Neither the map nor the walk has a set order. Compared by bytes, "B" comes before "a".
  std::sort(files.begin(), files.end(),
            [](const ascmhl::FileCheck& a, const ascmhl::FileCheck& b) { return a.path < b.path; });
  return files;
}

}  // namespace tarnlow::offload
