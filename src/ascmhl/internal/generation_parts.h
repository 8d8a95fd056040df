// What a generation carries on from its history and its folders beside the
// files it lists: the history's ignore patterns, the directory hashes of
// the folders it placed files into, and its references to child histories.
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ascmhl/history.h"
#include "ascmhl/ignore.h"
#include "ascmhl/internal/directory_hash.h"

namespace tarnlow::ascmhl {

struct GenerationParts {
  std::vector<std::string> ignore_patterns = default_ignore_patterns();
  std::vector<FolderHash> folder_hashes;
  std::vector<HashListReference> references;
};

// The parts of root's next generation listing entries. Throws when the
// latest generation's patterns cannot be read.
GenerationParts generation_parts(const std::filesystem::path& root,
                                 const std::vector<ChainEntry>& chain,
                                 const std::vector<HashEntry>& entries,
                                 std::vector<HashListReference> references);

using Escape = std::function<std::string(std::string_view)>;

// "<roothash>" (empty: the root changes with every ingest, and no walk of
// the whole archive makes one) and "<ignore>", for "<processinfo>".
std::string process_parts_xml(const GenerationParts& parts, const Escape& escape);
// "<directoryhash>" elements, for the end of "<hashes>".
std::string folder_hashes_xml(const GenerationParts& parts, std::time_t now, const Escape& escape);
// "<references>", after "<hashes>"; empty when there are none.
std::string references_xml(const GenerationParts& parts, const Escape& escape);

}  // namespace tarnlow::ascmhl
