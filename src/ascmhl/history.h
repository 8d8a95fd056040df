// A destination's ASC MHL history: the folder "ascmhl" at its root, one
// generation (a hash list) per ingest that placed files there, and the
// chain file that holds each generation's C4 ID, so that a changed
// generation is found.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace tarnlow::ascmhl {

// A file placed in the destination.
struct HashEntry {
  std::string path;  // relative to the destination's root, '/' between folders
  std::uint64_t size = 0;
  std::time_t modified = 0;  // its modification time (seconds since the epoch)
  std::string xxh128;        // 32 hex digits
};

struct Creator {
  std::string tool;     // "Tarnlow"
  std::string version;  // "1.3.2"
  std::string hostname;
  // Who made the copies, where, and a word on them: written when set.
  std::string author;
  std::string location;
  std::string comment;
};

// One generation of the chain.
struct ChainEntry {
  int sequence = 0;
  std::string path;  // the generation's file name, in the "ascmhl" folder
  std::string c4;
};

// The chain of root's history; empty when it has none. Throws when the
// chain file is there but cannot be read as one.
std::vector<ChainEntry> read_chain(const std::filesystem::path& root);

struct GenerationParts;

// A child history's generation, as the parent's generation names it.
struct HashListReference {
  std::string path;  // relative to the parent's root: "Card/ascmhl/0001_Card_….mhl"
  std::string c4;
};

// The paths of the files root's history lists (each <hash>'s path, in any
// generation of its folder); empty when it has none. Nothing when a
// generation there cannot be read: what it lists is not known.
std::optional<std::set<std::string>> recorded_paths(const std::filesystem::path& root);

// The paths that root's history vouches for: those its chained generations
// list, each generation read whole and found as the chain took it (empty
// without a history). A failure says why one is not, *paths then holding
// nothing to go by.
Status chained_paths(const std::filesystem::path& root, std::set<std::string>* paths);

// Adds a generation listing entries (process "transfer") to root's
// history: ascmhl/NNNN_{root's name}_{YYYY-MM-DD}_{HHMMSS}Z.mhl, then the
// chain with its C4 ID; each file written whole or not at all, and a
// generation whose chain cannot be written removed again (the error says
// so when even that fails). Its path. Throws on failure; a chain that
// cannot be read is left as it is. The generation
// keeps the history's ignore patterns, holds the directory hashes of the
// folders entries lie in (generation_parts) and names references. Writers in
// several programs or threads take turns (the lock file ascmhl/.tarnlow.lock),
// so each generation takes its own number and stays in the chain. A link at
// the folder, the chain, the lock file or the generation's name is refused:
// nothing is ever written through one.
std::filesystem::path add_generation(const std::filesystem::path& root,
                                     const std::vector<HashEntry>& entries, const Creator& creator,
                                     std::time_t now,
                                     const std::vector<HashListReference>& references = {});

// Whether XML 1.0 can hold text: UTF-8 throughout, and no character XML
// forbids (the controls other than tab, line feed and carriage return,
// U+FFFE, U+FFFF). A path that it cannot hold has no place in a generation.
bool xml_can_hold(std::string_view text);

// The generation's XML (what add_generation writes; without parts, with
// the default ignore patterns and nothing else). Throws
// std::invalid_argument for an entry whose path XML cannot hold, rather
// than write a document no tool can read.
std::string generation_xml(const std::vector<HashEntry>& entries, const Creator& creator,
                           std::time_t now);
std::string generation_xml(const std::vector<HashEntry>& entries, const Creator& creator,
                           std::time_t now, const GenerationParts& parts);

}  // namespace tarnlow::ascmhl
