// The hashes of the standard's formats a check makes of one read of a file:
// md5, sha1, xxh64, xxh3 (64 bits), xxh128 and c4.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace tarnlow::ascmhl::internal {

class FileHashes {
 public:
  // Only the formats wanted that this checker makes; the others are passed over.
  explicit FileHashes(const std::set<std::string>& wanted);
  ~FileHashes();
  FileHashes(const FileHashes&) = delete;
  FileHashes& operator=(const FileHashes&) = delete;

  bool any() const;
  void update(const char* data, std::size_t size);
  // Format -> lower-case hex (a C4 ID for c4); once, at the end.
  std::map<std::string, std::string> values();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tarnlow::ascmhl::internal
