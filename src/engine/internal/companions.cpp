/*
 * Pairs leftover files with tracked files of the same folder by comparing names, and works out
 * what a paired file is called once its lead has been placed. The scan hands over its sorted
 * entries and the files it does not track; a lookup built from the entries finds each leftover's
 * lead, and the entries are then rebuilt with companions behind their leads. Files without a lead
 * stay where they were. Names are compared in ASCII lower case, while the name parts kept for
 * later use have the card's own letters.
 */
#include "engine/internal/companions.h"

#include <algorithm>
#include <optional>

#include <absl/container/flat_hash_map.h>

#include "engine/internal/destination_index.h"
#include "engine/internal/destination_job.h"
#include "engine/media_types.h"

namespace tarnlow::engine::internal {
namespace {

// Stems that pair though they differ, in lower case. Every other companion
// has its lead's stem ("IMG_0001.XMP", "IMG_0001.WAV", "DJI_0001.SRT",
// "IMG_0001.AAE", "GX010001.THM") or its whole name ("IMG_0001.CR3.xmp").
struct StemRule {
  std::string_view companion_prefix;
  std::string_view lead_prefix;
  std::string_view companion_suffix;  // after the lead's stem
};
// Tried in order, and the first rule that finds a lead wins: with both GX010001.MP4 and
// GH010001.MP4 in the folder, GL010001.LRV goes with the GX clip.
constexpr StemRule kStemRules[] = {
    // GoPro: GL010001.LRV, the low-resolution proxy of GX010001.MP4 (HEVC)
    // or GH010001.MP4 (AVC).
    {"gl", "gx", ""},
    {"gl", "gh", ""},
    // Sony: C0001M01.XML, the clip's metadata, beside C0001.MP4.
    {"", "", "m01"},
};

std::string_view stem_of(std::string_view name) {
  return name.substr(0, name.size() - file_extension(name).size());
}

// Keeps the trailing separator; relies on the path ending with the entry's name.
std::string_view folder_of(const ScanEntry& entry) {
  return std::string_view(entry.path).substr(0, entry.path.size() - entry.name.size());
}

// The NUL cannot occur in a path, so folder and stem never run together into another pair's key.
// The folder's letter case is kept; only the stem is folded.
std::string key_of(std::string_view folder, std::string_view stem) {
  std::string key(folder);
  key += '\0';
  key += to_lower_ascii(stem);
  return key;
}

// Of several tracked files of one stem (a RAW and its JPEG), the companion
// goes with the RAW, then the photo, then the clip.
int rank_of(const ScanEntry& entry) {
  switch (category_of(to_lower_ascii(file_extension(entry.name)))) {
    case MediaCategory::kRaw:
      return 0;
    case MediaCategory::kPhoto:
      return 1;
    case MediaCategory::kVideo:
      return 2;
    case MediaCategory::kOther:
      break;
  }
  return 3;
}

// lead is an index into the entries that Leads was built from, valid only while their order
// stands.
struct Pairing {
  std::size_t lead;
  CompanionName name;
};

// Looks up leads by stem and by whole name. It refers to the entries rather than copying them, so
// they must outlive it and stay unmoved while it is in use.
class Leads {
 public:
  explicit Leads(const std::vector<ScanEntry>& entries) : entries_(entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const ScanEntry& entry = entries[i];
      // A file already paired must not become a lead itself.
      if (entry.companion) continue;
      put(stems_, key_of(folder_of(entry), stem_of(entry.name)), i);
      put(names_, key_of(folder_of(entry), entry.name), i);
    }
  }

  std::optional<Pairing> lead_of(const ScanEntry& other) const {
    const std::string_view folder = folder_of(other);
    const std::string_view suffix = file_extension(other.name);
    const std::string_view stem = stem_of(other.name);
    // The whole name goes first because it points at one exact file: IMG_0001.JPG.xmp belongs to
    // the JPEG even when a RAW of the same stem outranks it.
    if (const auto at = names_.find(key_of(folder, stem)); at != names_.end()) {
      return Pairing{at->second, {{}, 0, true, std::string(suffix)}};
    }
    if (const auto at = stems_.find(key_of(folder, stem)); at != stems_.end()) {
      return Pairing{at->second, {{}, 0, false, std::string(suffix)}};
    }
    const std::string lower = to_lower_ascii(stem);
    for (const StemRule& rule : kStemRules) {
      // At least one character must remain between prefix and suffix; this also keeps the two from
      // overlapping, so a file named just "M01.XML" matches no rule.
      if (lower.size() <= rule.companion_prefix.size() + rule.companion_suffix.size() ||
          !lower.starts_with(rule.companion_prefix) || !lower.ends_with(rule.companion_suffix)) {
        continue;
      }
      const std::string_view core = std::string_view(lower).substr(
          rule.companion_prefix.size(),
          lower.size() - rule.companion_prefix.size() - rule.companion_suffix.size());
      // For GL010001 the core is "010001", giving "gx010001" and then "gh010001" to look up.
      const std::string lead_stem = std::string(rule.lead_prefix) + std::string(core);
      if (const auto at = stems_.find(key_of(folder, lead_stem)); at != stems_.end()) {
        // The companion's own letters, as on the card.
        return Pairing{at->second,
                       {std::string(stem.substr(0, rule.companion_prefix.size())),
                        rule.lead_prefix.size(), false,
                        std::string(stem.substr(stem.size() - rule.companion_suffix.size())) +
                            std::string(suffix)}};
      }
    }
    return std::nullopt;
  }

 private:
  void put(absl::flat_hash_map<std::string, std::size_t>& map, std::string key, std::size_t i) {
    const auto [at, added] = map.try_emplace(std::move(key), i);
    // On equal rank the earlier entry stays, which is the newer one in the scan's order.
    if (!added && rank_of(entries_[i]) < rank_of(entries_[at->second])) at->second = i;
  }

  const std::vector<ScanEntry>& entries_;
  absl::flat_hash_map<std::string, std::size_t> stems_;
  absl::flat_hash_map<std::string, std::size_t> names_;
};

}  // namespace

std::string companion_target_name(const CompanionName& companion, std::string_view own_name,
                                  std::string_view lead_name, std::string_view lead_card_name) {
  // Also preserves the companion's own letter case, which may differ from its lead's.
  if (lead_name == lead_card_name) return std::string(own_name);
  const std::string_view base = companion.whole_name ? lead_name : stem_of(lead_name);
  // With GX010001.MP4 placed as GX010001_5.MP4, GL010001.LRV becomes "GL" + "010001_5" + ".LRV".
  // The min keeps substr from throwing when the base is shorter than drop.
  return companion.prefix + std::string(base.substr(std::min(companion.drop, base.size()))) +
         companion.suffix;
}

void gather_companions(std::vector<ScanEntry>& entries, std::vector<ScanEntry>& others) {
  if (others.empty() || entries.empty()) return;
  std::vector<std::vector<ScanEntry>> companions(entries.size());
  std::size_t paired = 0;
  {
    // Scoped so that the lookup is gone before the entries it refers to are moved.
    const Leads leads(entries);
    std::erase_if(others, [&](ScanEntry& other) {
      std::optional<Pairing> pairing = leads.lead_of(other);
      if (!pairing) return false;
      // Set before the move below, so that it travels with the entry; only the moved-from
      // remainder is erased from others.
      other.companion = std::make_shared<const CompanionName>(std::move(pairing->name));
      companions[pairing->lead].push_back(std::move(other));
      ++paired;
      return true;
    });
  }
  if (paired == 0) return;
  std::vector<ScanEntry> together;
  together.reserve(entries.size() + paired);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    together.push_back(std::move(entries[i]));
    // Fixes the order among one lead's companions, whatever order the folder was listed in.
    std::sort(companions[i].begin(), companions[i].end(),
              [](const ScanEntry& a, const ScanEntry& b) { return a.name < b.name; });
    for (ScanEntry& companion : companions[i]) together.push_back(std::move(companion));
  }
  entries = std::move(together);
}

}  // namespace tarnlow::engine::internal
