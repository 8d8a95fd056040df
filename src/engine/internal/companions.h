// Companion files: what a camera or a phone writes beside a photo or a clip
// under the same name (an XMP, a voice memo, a thumbnail, a proxy, a clip's
// metadata). They travel with it: the same folder, and its new name when a
// collision renames it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarnlow::engine::internal {

struct ScanEntry;

// How a companion's name follows its photo's or clip's: prefix, then the
// lead's stem (or whole name) less its first `drop` characters, then suffix.
// "GL010001.LRV" beside "GX010001.MP4" is {"GL", 2, false, ".LRV"}.
struct CompanionName {
  std::string prefix;
  std::size_t drop = 0;
  bool whole_name = false;  // "IMG_0001.CR3.xmp" follows "IMG_0001.CR3"
  std::string suffix;
};

// The name a companion takes beside its lead placed as lead_name: its own
// name while the lead keeps its name from the card.
std::string companion_target_name(const CompanionName& companion, std::string_view own_name,
                                  std::string_view lead_name, std::string_view lead_card_name);

// Pairs the files of others with the tracked files of the same folder they
// are companions of, and moves them from others into entries, each right
// after its lead (entries being in their final order). A companion keeps
// its CompanionName in the entry.
void gather_companions(std::vector<ScanEntry>& entries, std::vector<ScanEntry>& others);

}  // namespace tarnlow::engine::internal
