// One generation (a hash list) read as a stream, record by record, so that
// memory follows one record, not the file; its C4 ID taken from the same
// read. No document type, no entity: a file that needs one is not read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnlow::ascmhl::internal {

struct HashValue {
  std::string format;  // "xxh128", "md5", "c4", ...
  std::string value;   // as written
  std::string action;  // "original", "verified", "failed" or empty
};

// A <hash> of the generation: one file.
struct ManifestRecord {
  std::string path;
  std::string previous_path;            // a rename: where the file was before
  std::optional<std::string> size;      // the attribute as written
  std::optional<std::string> modified;  // lastmodificationdate, as written
  std::vector<HashValue> hashes;
};

// A <hashlistreference>: a child history's generation, by its C4 ID.
struct Reference {
  std::string path;  // relative to the history's root
  std::string c4;
};

struct Manifest {
  std::string c4;                   // of the bytes read; empty when the file could not be read
  std::vector<std::string> ignore;  // its <ignore> patterns, in order
  std::vector<Reference> references;
  // Why the file is not a whole hash list, or empty. Records already given
  // to the caller belong to a damaged file then.
  std::string fault;
};

// Reads the hash list at file (a regular file only), giving each record to
// on_record as it is read.
Manifest read_manifest(const std::filesystem::path& file,
                       const std::function<void(ManifestRecord&&)>& on_record);

}  // namespace tarnlow::ascmhl::internal
