// Directory hashes as the reference tool computes them: a folder's content
// hash is the xxh128 of its entries' hashes (sorted, as bytes); its
// structure hash that of each entry's name followed by its hash (a file's
// content, a folder's structure), sorted the same way. Computed for the
// folders a generation placed files into, from what this ingest placed and
// what the history records, never by reading the archive's files again.
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ascmhl/history.h"

namespace tarnlow::ascmhl {

struct DirectoryHash {
  std::string content;    // 32 hex digits
  std::string structure;  // 32 hex digits
};

class DirectoryHashContext {
 public:
  void add_file(std::string_view name, std::string_view xxh128);
  void add_folder(std::string_view name, const DirectoryHash& hash);
  DirectoryHash hash() const;

 private:
  std::vector<std::string> contents_;
  std::vector<std::string> structures_;
};

// A file's latest xxh128 record in a history.
struct RecordedFile {
  std::uint64_t size = 0;
  std::optional<std::time_t> modified;
  std::string xxh128;
  bool failed = false;  // that record found the file changed
};

// Every file root's history records with an xxh128, by its path. Nothing
// when any generation of the chain cannot be read: a record missed there
// could be the one that says a file changed.
using RecordedFiles = std::unordered_map<std::string, RecordedFile>;
std::optional<RecordedFiles> recorded_files(const std::filesystem::path& root,
                                            const std::vector<ChainEntry>& chain);

// The records, read on first need (most folders an ingest places files into
// hold only its own); nullptr when they cannot be read.
using RecordsLoader = std::function<const RecordedFiles*()>;

struct FolderHash {
  std::string path;  // relative to the root, '/' between folders
  std::time_t modified = 0;
  DirectoryHash hash;
};

// The directory hash of each folder that holds one of entries (the root
// excepted: it changes with every ingest), as the folder stands now. A
// folder gets none when anything in it, at any depth and not ignored, is
// neither one of entries nor a file recorded with the size and time it has
// now (and not recorded as failed); when it holds a link or what is no
// file or folder; or when what the patterns leave out is not certain.
std::vector<FolderHash> folder_hashes(const std::filesystem::path& root,
                                      const std::vector<HashEntry>& entries,
                                      const RecordsLoader& records,
                                      const std::vector<std::string>& patterns);

// "2024-03-05T12:00:00+00:00" (a fraction and 'Z' accepted) as seconds
// since the epoch; nothing when it is no such time.
std::optional<std::time_t> parse_iso_time(std::string_view text);

}  // namespace tarnlow::ascmhl
