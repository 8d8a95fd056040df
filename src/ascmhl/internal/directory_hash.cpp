/*
 * Computes a content hash and a structure hash for folders an ingest placed files into, and turns
 * a history's generations into the records this needs. folder_hashes picks the folders and has
 * FolderHasher walk each one depth first, with one DirectoryHashContext per level to combine the
 * children's hashes. A file's hash comes from the ingest's entries or, failing that, from the
 * history's records, which a loader supplies on demand. Doubt about one item travels up as nullopt
 * and costs that folder its hash, while the other folders are still tried.
 */
#include "ascmhl/internal/directory_hash.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <set>
#include <system_error>

#include "ascmhl/ignore.h"
#include "ascmhl/internal/generation_read.h"
#include "base/file_io.h"
#include "hash/xxh128.h"

namespace tarnlow::ascmhl {
namespace {

// Two digits make one byte, so "0aff" gives 0x0a 0xff; an odd last digit is dropped. Digits are
// not checked here, which is why recorded hashes pass is_hex128 first.
std::string bytes_of_hex(std::string_view hex) {
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
    unsigned value = 0;
    std::from_chars(hex.data() + at, hex.data() + at + 2, value, 16);
    bytes.push_back(static_cast<char>(value));
  }
  return bytes;
}

// The reference tool's hash of a list of hashes: sorted as text, their
// bytes one after the other.
std::string hash_of_hashes(std::vector<std::string> hashes) {
  // The list came by value, so sorting leaves the caller's order alone. Equal hashes all stay in:
  // two identical files count twice.
  std::sort(hashes.begin(), hashes.end());
  std::string bytes;
  for (const std::string& hash : hashes) bytes += bytes_of_hex(hash);
  return hash::xxh128_hex(bytes);
}

// Capitals are refused: hash_of_hashes sorts the text, and 'B' sorts before 'a', so mixed case
// would change the order and with it the hash.
bool is_hex128(std::string_view text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Rounds down, also before 1970: half a second before the epoch is -1, not 0.
std::time_t seconds_of(std::filesystem::file_time_type when) {
  return static_cast<std::time_t>(
      std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(when))
          .time_since_epoch()
          .count());
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the year before, so that a leap day is the last day
  // of its year. For 2024-03-05 the year stays 2024, era is 5, yoe 24, doy 4 and doe 8770, which
  // gives 730485 + 8770 - 719468 = 19787.
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero, so the 399 makes it round down for negative years: -1 falls in
  // era -1 with yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Keeps references only: the map, the loader and the patterns must outlive it.
class FolderHasher {
 public:
  FolderHasher(const std::unordered_map<std::string, const HashEntry*>& placed,
               const RecordsLoader& records, const IgnoreList& patterns)
      : placed_(placed), records_(records), patterns_(patterns) {}

  // Hashes one folder by recursion; relative is its path from the history's root, the form in
  // which placed files and records are looked up.
  std::optional<DirectoryHash> of(const std::filesystem::path& folder,
                                  const std::string& relative) const {
    std::error_code ec;
    std::vector<std::pair<std::string, std::filesystem::directory_entry>> children;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
      children.emplace_back(utf8_text(it->path().filename()), *it);
    }
    // A listing that fails at the start or midway also ends the loop, so without this check a
    // partial folder would get a hash.
    if (ec) return std::nullopt;
    // By name as UTF-8 bytes: the order of the reference tool's sorted names.
    std::sort(children.begin(), children.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    DirectoryHashContext context;
    for (const auto& [name, entry] : children) {
      // Does not follow links, so a link to a folder is never walked into and ends in the last
      // branch.
      const std::filesystem::file_status status = entry.symlink_status(ec);
      if (ec) return std::nullopt;
      const bool is_folder = std::filesystem::is_directory(status);
      // The name alone is enough: folder_hashes accepts only patterns without an inner '/', and
      // has already checked the folders above.
      const Ignored ignored = ignored_by(patterns_, name, is_folder);
      if (ignored == Ignored::kWhole) continue;
      const std::string path = relative + "/" + name;
      if (is_folder) {
        if (ignored == Ignored::kContents) {
          // The folder still counts in its parent by name, but with the hash of an empty folder,
          // since its content is left out.
          context.add_folder(name, DirectoryHashContext().hash());
          continue;
        }
        const std::optional<DirectoryHash> inner = of(entry.path(), path);
        if (!inner) return std::nullopt;
        context.add_folder(name, *inner);
      } else if (std::filesystem::is_regular_file(status)) {
        const std::optional<std::string> hash = file_hash(entry, path);
        if (!hash) return std::nullopt;
        context.add_file(name, *hash);
      } else {
        return std::nullopt;  // a link, a device, a FIFO: the reference tool reads its target
      }
    }
    return context.hash();
  }

 private:
  std::optional<std::string> file_hash(const std::filesystem::directory_entry& entry,
                                       const std::string& path) const {
    // This ingest's own hash goes first; an older record of the same path may describe a file
    // since replaced.
    if (const auto placed = placed_.find(path); placed != placed_.end()) {
      return placed->second->xxh128;
    }
    // Only a file this ingest did not place needs the history's records.
    const RecordedFiles* records = records_();
    if (records == nullptr) return std::nullopt;
    const auto record = records->find(path);
    if (record == records->end() || record->second.failed || !record->second.modified) {
      return std::nullopt;
    }
    std::error_code ec;
    const std::uintmax_t size = entry.file_size(ec);
    if (ec || size != record->second.size) return std::nullopt;
    const auto modified = entry.last_write_time(ec);
    // Both sides are whole seconds: parse_iso_time skips a fraction and seconds_of rounds down, so
    // a record of 12:00:00.75 matches a file time of 12:00:00.30.
    if (ec || seconds_of(modified) != *record->second.modified) return std::nullopt;
    return record->second.xxh128;
  }

  const std::unordered_map<std::string, const HashEntry*>& placed_;
  const RecordsLoader& records_;
  const IgnoreList& patterns_;
};

}  // namespace

void DirectoryHashContext::add_file(std::string_view name, std::string_view xxh128) {
  contents_.emplace_back(xxh128);
  structures_.push_back(hash::xxh128_hex(std::string(name) + bytes_of_hex(xxh128)));
}

// The content list takes the folder's content hash without its name, the structure list its
// structure hash with the name. Renaming a file deep inside therefore changes the structure hashes
// above it but not the content hashes.
void DirectoryHashContext::add_folder(std::string_view name, const DirectoryHash& hash) {
  contents_.push_back(hash.content);
  structures_.push_back(hash::xxh128_hex(std::string(name) + bytes_of_hex(hash.structure)));
}

// Works on copies of both lists, so the order of the add calls does not matter. An empty context
// gives the hash of no bytes for both.
DirectoryHash DirectoryHashContext::hash() const {
  return {.content = hash_of_hashes(contents_), .structure = hash_of_hashes(structures_)};
}

std::optional<std::time_t> parse_iso_time(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // Reads exactly the given number of digits: stopping early, as at "1:", is a failure, and so is
  // text that ends too soon.
  const auto number = [&text](std::size_t at, std::size_t digits, int* out) {
    if (text.size() < at + digits) return false;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + at + digits, *out);
    return error == std::errc() && end == text.data() + at + digits;
  };
  // The length test must come before the first text[4]; the || chain stops there for short text.
  // Second 60 is let through for leap seconds and counts as the first second of the next minute.
  if (!number(0, 4, &year) || text.size() < 19 || text[4] != '-' || !number(5, 2, &month) ||
      text[7] != '-' || !number(8, 2, &day) || text[10] != 'T' || !number(11, 2, &hour) ||
      text[13] != ':' || !number(14, 2, &minute) || text[16] != ':' || !number(17, 2, &second) ||
      month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  }
  int offset = 0;
  if (at < text.size() && text[at] == 'Z') {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    int hours = 0, minutes = 0;
    if (!number(at + 1, 2, &hours) || text.size() < at + 6 || text[at + 3] != ':' ||
        !number(at + 4, 2, &minutes)) {
      return std::nullopt;
    }
    // The sign covers hours and minutes alike: "+02:00" gives 7200 and "-05:30" gives -19800. It
    // is subtracted below to reach UTC.
    offset = (hours * 60 + minutes) * 60 * (text[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;  // a local time of no known zone
  }
  if (at != text.size()) return std::nullopt;
  const std::int64_t days =
      days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // "2024-03-05T12:00:00+02:00" is 19787 * 86400 + 43200 - 7200 = 1709632800.
  return static_cast<std::time_t>(days * 86400 + hour * 3600 + minute * 60 + second - offset);
}

std::optional<RecordedFiles> recorded_files(const std::filesystem::path& root,
                                            const std::vector<ChainEntry>& chain) {
  // Sorted by sequence so that later generations overwrite earlier ones; the chain's own order
  // need not be ascending.
  std::vector<ChainEntry> in_order = chain;
  std::stable_sort(in_order.begin(), in_order.end(), [](const ChainEntry& a, const ChainEntry& b) {
    return a.sequence < b.sequence;
  });
  std::unordered_map<std::string, RecordedFile> records;
  // Called by read_generation with a generation's records, and fills the map shared by all
  // generations.
  const std::function<void(internal::ManifestRecord &&)> take = [&records](
                                                                    internal::ManifestRecord&& in) {
    RecordedFile record;
    const std::string size = in.size.value_or("");
    const auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), record.size);
    // The whole text must be a number: "12x" stops early and does not count as a size.
    const bool sized = !size.empty() && error == std::errc() && end == size.data() + size.size();
    if (in.modified) record.modified = parse_iso_time(*in.modified);
    // The first xxh128 value decides; other formats are passed over.
    for (const internal::HashValue& hash : in.hashes) {
      if (hash.format != "xxh128") continue;
      record.xxh128 = hash.value;
      record.failed = hash.action == "failed";
      break;
    }
    // A record without a size or a well-formed xxh128 vouches for nothing.
    if (!sized || !is_hex128(record.xxh128)) record.failed = true;
    // Stored even when failed, so that it displaces an older good record: file_hash then refuses
    // the file instead of relying on outdated data.
    if (!in.path.empty()) records[in.path] = std::move(record);
  };
  for (const ChainEntry& generation : in_order) {
    try {
      internal::read_generation(root, generation.path, &take);
    } catch (const std::runtime_error&) {
      return std::nullopt;
    }
  }
  return records;
}

std::vector<FolderHash> folder_hashes(const std::filesystem::path& root,
                                      const std::vector<HashEntry>& entries,
                                      const RecordsLoader& records,
                                      const std::vector<std::string>& pattern_texts) {
  std::vector<FolderHash> hashes;
  // Only patterns read here as the reference tool reads them, all of them.
  if (!patterns_understood(pattern_texts) || pattern_texts.size() > kMaxIgnorePatterns) {
    return hashes;
  }
  const IgnoreList patterns(pattern_texts);
  std::unordered_map<std::string, const HashEntry*> placed;
  std::set<std::string> folders;
  for (const HashEntry& entry : entries) {
    // Points into entries, which must stay unchanged while the hasher runs. For a path listed
    // twice the first entry counts.
    placed.emplace(entry.path, &entry);
    // Only the direct parent is taken: "Card/Clip/a.mov" adds "Card/Clip" but not "Card". A file
    // at the root has no slash and adds nothing.
    if (const std::size_t slash = entry.path.rfind('/'); slash != std::string::npos && slash > 0) {
      folders.insert(entry.path.substr(0, slash));
    }
  }
  std::error_code ec;
  // Needed even for a relative root, since the folders above it are matched against the patterns
  // too.
  const std::filesystem::path absolute_root = std::filesystem::absolute(root, ec);
  if (ec) return hashes;
  const FolderHasher hasher(placed, records, patterns);
  for (const std::string& folder : folders) {
    // The reference tool matches the patterns against the whole path: a
    // folder named like one, above the root or on the way, hides all in it.
    const std::filesystem::path where = absolute_root / utf8_path(folder);
    bool hidden = false;
    for (const auto& part : where.parent_path()) {
      const std::string name = utf8_text(part);
      if (!name.empty() && name != "/" && ignored_by(patterns, name, true) != Ignored::kNo) {
        hidden = true;
      }
    }
    // Here a "name/" match is enough to skip the folder, because everything in it would be left
    // out.
    if (hidden || ignored_by(patterns, utf8_text(where.filename()), true) != Ignored::kNo) continue;
    const std::optional<DirectoryHash> hash = hasher.of(where, folder);
    if (!hash) continue;
    const auto modified = std::filesystem::last_write_time(where, ec);
    if (ec) continue;
    hashes.push_back({.path = folder, .modified = seconds_of(modified), .hash = *hash});
  }
  return hashes;
}

}  // namespace tarnlow::ascmhl
