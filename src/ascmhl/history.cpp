#include "ascmhl/history.h"

#include <fmt/format.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <system_error>

#include "ascmhl/internal/generation_parts.h"
#include "ascmhl/internal/generation_read.h"
#include "ascmhl/internal/manifest.h"
#include "ascmhl/internal/xml.h"
#include "base/file_io.h"
#include "base/os.h"
#include "hash/c4.h"

namespace tarnlow::ascmhl {

bool xml_can_hold(std::string_view text);

namespace {

using internal::named;
using internal::read_whole;
using internal::text_of;
using internal::XmlText;

constexpr const char* kFolder = "ascmhl";
constexpr const char* kChain = "ascmhl_chain.xml";

std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '\r':  // written raw, a parser would read it as a line feed
        out += "&#13;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The next character of UTF-8 text at *at, moved past it; nothing for a
// byte that starts no character (a stray continuation, an overlong form, a
// surrogate, past U+10FFFF, cut short).
std::optional<char32_t> next_character(std::string_view text, std::size_t* at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(*at);
  std::size_t length = 0;
  char32_t value = 0;
  char32_t least = 0;
  if (lead < 0x80) {
    ++*at;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - *at < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(*at + i) & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte(*at + i) & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  *at += length;
  return value;
}

// XML 1.0's characters: tab, line feed, carriage return, and the rest from
// the space up, less surrogates, U+FFFE and U+FFFF.
bool xml_character(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// A text of ours (a host name, the destination's name) in a form XML holds:
// each character it cannot hold, and each byte that starts none, as '_'.
std::string holdable(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t from = at;
    const std::optional<char32_t> c = next_character(text, &at);
    if (!c) {
      ++at;
      out += '_';
    } else {
      out += xml_character(*c) ? text.substr(from, at - from) : std::string_view("_");
    }
  }
  return out;
}

// A creator's field as XML: what XML cannot hold is replaced, not lost
// with the whole generation.
std::string field(std::string_view text) { return escaped(holdable(text)); }

// A placed file's path as XML. A path is never altered (it would name
// another file): one that XML cannot hold is refused, and the caller
// leaves its file out (xml_can_hold).
std::string path_text(const std::string& path) {
  if (!xml_can_hold(path)) {
    throw std::invalid_argument("a path that XML cannot hold: " + holdable(path));
  }
  return escaped(path);
}

std::tm utc(std::time_t when) {
  std::tm tm{};
  if (!utc_time(when, &tm)) throw std::runtime_error("a time out of range");
  return tm;
}

// "2020-01-16T09:15:00+00:00"
std::string iso_utc(std::time_t when) {
  const std::tm tm = utc(when);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+00:00", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Whole or not at all: beside its place, flushed, renamed over it.
void write_whole(const std::filesystem::path& file, const std::string& text) {
  if (const Status written = write_file_atomically(file, text); !written.is_ok()) {
    throw std::runtime_error("cannot write " + file.string() + ": " + written.message());
  }
}

std::string chain_xml(const std::vector<ChainEntry>& chain) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n";
  for (const ChainEntry& entry : chain) {
    xml += fmt::format(
        "  <hashlist sequencenr=\"{}\">\n    <path>{}</path>\n    <c4>{}</c4>\n  </hashlist>\n",
        entry.sequence, escaped(entry.path), escaped(entry.c4));
  }
  return xml + "</ascmhldirectory>\n";
}

// A generation number: decimal digits that fit; nothing otherwise.
std::optional<int> number_of(std::string_view digits) {
  int value = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, value);
  if (digits.empty() || digits.front() == '-' || error != std::errc() || stop != end) {
    return std::nullopt;
  }
  return value;
}

// The highest generation number among the folder's generation files. A
// file numbered past any generation number is no generation of ours, and
// cannot take the next one's name: it is passed over.
int highest_file_number(const std::filesystem::path& folder) {
  static const std::regex kName(R"((\d{4,})_.*\.mhl)");
  int highest = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::smatch match;
    const std::string name = utf8_text(entry.path().filename());
    if (!std::regex_match(name, match, kName)) continue;
    if (const std::optional<int> number = number_of(match.str(1))) {
      highest = std::max(highest, *number);
    }
  }
  return highest;
}

// At most max_bytes of a UTF-8 text, never cutting a character in two.
std::string utf8_prefix(const std::string& text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// The creator's optional fields, in the schema's order.
std::string creator_extras(const Creator& creator) {
  std::string xml;
  if (!creator.author.empty()) xml += "    <author>" + field(creator.author) + "</author>\n";
  if (!creator.location.empty()) {
    xml += "    <location>" + field(creator.location) + "</location>\n";
  }
  if (!creator.comment.empty()) xml += "    <comment>" + field(creator.comment) + "</comment>\n";
  return xml;
}

}  // namespace

bool xml_can_hold(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::optional<char32_t> c = next_character(text, &at);
    if (!c || !xml_character(*c)) return false;
  }
  return true;
}

std::string generation_xml(const std::vector<HashEntry>& entries, const Creator& creator,
                           std::time_t now) {
  return generation_xml(entries, creator, now, GenerationParts{});
}

std::string generation_xml(const std::vector<HashEntry>& entries, const Creator& creator,
                           std::time_t now, const GenerationParts& parts) {
  const std::string date = iso_utc(now);
  std::string xml = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n"
      "  <creatorinfo>\n"
      "    <creationdate>{}</creationdate>\n"
      "    <hostname>{}</hostname>\n"
      "    <tool version=\"{}\">{}</tool>\n"
      "{}"
      "  </creatorinfo>\n"
      "  <processinfo>\n"
      "    <process>transfer</process>\n"
      "{}"
      "  </processinfo>\n",
      date, field(creator.hostname), field(creator.version), field(creator.tool),
      creator_extras(creator), process_parts_xml(parts, escaped));
  if (!entries.empty()) {
    xml += "  <hashes>\n";
    for (const HashEntry& entry : entries) {
      xml += fmt::format(
          "    <hash>\n"
          "      <path size=\"{}\" lastmodificationdate=\"{}\">{}</path>\n"
          "      <xxh128 action=\"original\" hashdate=\"{}\">{}</xxh128>\n"
          "    </hash>\n",
          entry.size, iso_utc(entry.modified), path_text(entry.path), date, field(entry.xxh128));
    }
    xml += folder_hashes_xml(parts, now, escaped);
    xml += "  </hashes>\n";
  }
  return xml + references_xml(parts, escaped) + "</hashlist>\n";
}

std::vector<ChainEntry> read_chain(const std::filesystem::path& root) {
  const std::filesystem::path file = root / kFolder / kChain;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return {};
  const std::string text = read_whole(file);
  internal::XmlDocument document(nullptr, xmlFreeDoc);
  try {
    document = internal::parse_xml(text, utf8_text(file));
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(utf8_text(file) + " " + e.what());
  }
  xmlNode* top = document ? xmlDocGetRootElement(document.get()) : nullptr;
  if (top == nullptr || !named(top, "ascmhldirectory")) {
    throw std::runtime_error(file.string() + " is not an ASC MHL chain");
  }
  std::vector<ChainEntry> chain;
  for (xmlNode* list = top->children; list != nullptr; list = list->next) {
    if (!named(list, "hashlist")) continue;
    ChainEntry entry;
    const XmlText number(xmlGetProp(list, reinterpret_cast<const xmlChar*>("sequencenr")));
    entry.sequence =
        number ? number_of(reinterpret_cast<const char*>(number.get())).value_or(0) : 0;
    for (xmlNode* field = list->children; field != nullptr; field = field->next) {
      if (named(field, "path")) entry.path = text_of(field);
      if (named(field, "c4")) entry.c4 = text_of(field);
    }
    if (entry.sequence <= 0 || entry.path.empty() || entry.c4.empty()) {
      throw std::runtime_error(file.string() +
                               " holds a generation without its number, file or C4");
    }
    chain.push_back(std::move(entry));
  }
  return chain;
}

Status chained_paths(const std::filesystem::path& root, std::set<std::string>* paths) {
  paths->clear();
  const std::function<void(internal::ManifestRecord &&)> take =
      [paths](internal::ManifestRecord&& record) { paths->insert(std::move(record.path)); };
  try {
    for (const ChainEntry& generation : read_chain(root)) {
      const internal::Manifest manifest = internal::read_generation(root, generation.path, &take);
      if (manifest.c4 != generation.c4) {
        return Status::error(StatusCode::kBadData,
                             generation.path + " has changed since it was written");
      }
    }
  } catch (const std::exception& e) {
    return Status::error(StatusCode::kBadData, e.what());
  }
  return Status::ok();
}

std::optional<std::set<std::string>> recorded_paths(const std::filesystem::path& root) {
  // The generations as the reference tool finds them: every NNNN_*.mhl of
  // the folder, chained or not.
  std::set<std::string> paths;
  const std::filesystem::path folder = root / kFolder;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return paths;
  for (const std::string& name : internal::generation_files(folder)) {
    const internal::Manifest manifest = internal::read_manifest(
        folder / utf8_path(name),
        [&paths](internal::ManifestRecord&& record) { paths.insert(std::move(record.path)); });
    if (!manifest.fault.empty()) return std::nullopt;
  }
  return paths;
}

namespace {

// A name of the history that is a symbolic link was not made by any writer
// of it: following it would read or write somewhere else.
void refuse_link(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) {
    throw std::runtime_error(utf8_text(path) +
                             " is a symbolic link, not part of an ASC MHL history: nothing is "
                             "written through it (remove it to go on)");
  }
}

// The history's folder, made when missing and never a link; its lock held
// in *lock.
std::filesystem::path locked_folder(const std::filesystem::path& root, FileLock* lock) {
  const std::filesystem::path folder = root / kFolder;
  refuse_link(folder);
  std::filesystem::create_directories(folder);
  refuse_link(folder);
  const std::filesystem::path lock_file = folder / ".tarnlow.lock";
  refuse_link(lock_file);  // said plainly; the lock opens no link in any case
  if (const Status locked = lock->acquire(lock_file); !locked.is_ok()) {
    throw std::runtime_error("cannot lock the ASC MHL history: " + locked.message());
  }
  return folder;
}

}  // namespace

std::filesystem::path add_generation(const std::filesystem::path& root,
                                     const std::vector<HashEntry>& entries, const Creator& creator,
                                     std::time_t now,
                                     const std::vector<HashListReference>& references) {
  // A path XML cannot hold throws before anything is made.
  for (const HashEntry& entry : entries) static_cast<void>(path_text(entry.path));
  // The number is taken, and the chain read and written, by one writer at
  // a time: two at once would take one number, or drop each other's entry.
  // A chain that cannot be read leaves the folder as it is, without even a
  // lock file; it is read again once locked, as it is then.
  refuse_link(root / kFolder);
  refuse_link(root / kFolder / kChain);
  read_chain(root);
  FileLock lock;
  const std::filesystem::path folder = locked_folder(root, &lock);
  refuse_link(folder / kChain);
  std::vector<ChainEntry> chain = read_chain(root);
  // What it carries on from the history, as the history stands under the lock.
  const std::string xml =
      generation_xml(entries, creator, now, generation_parts(root, chain, entries, references));
  int number = highest_file_number(folder);
  for (const ChainEntry& entry : chain) number = std::max(number, entry.sequence);
  if (number == std::numeric_limits<int>::max()) {
    throw std::runtime_error(utf8_text(folder) + " has reached the largest generation number (" +
                             std::to_string(number) + "): no generation can be added");
  }
  ++number;
  std::string name = utf8_text(root.filename());
  if (name.empty()) name = utf8_text(root.parent_path().filename());
  if (name.empty()) name = "root";
  name = holdable(name);  // the chain names the file
  const std::tm tm = utc(now);
  const std::string stamp =
      fmt::format("_{:04}-{:02}-{:02}_{:02}{:02}{:02}Z.mhl", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  const std::string prefix = fmt::format("{:04}_", number);
  // A file name has at most 255 bytes: a long destination name is shortened.
  const std::string file_name =
      prefix + utf8_prefix(name, 255 - prefix.size() - stamp.size()) + stamp;
  const std::filesystem::path generation = folder / utf8_path(file_name);
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(generation, ec))) {
    // Numbered past every file found: something else made it meanwhile.
    throw std::runtime_error(utf8_text(generation) + " is already there: not replaced");
  }
  write_whole(generation, xml);
  chain.push_back({.sequence = number, .path = file_name, .c4 = hash::c4_id(xml)});
  try {
    write_whole(folder / kChain, chain_xml(chain));
  } catch (const std::exception& e) {
    // Without its chain entry the generation vouches for nothing, and would
    // leave the history damaged: it goes too.
    if (!std::filesystem::remove(generation, ec) && ec) {
      throw std::runtime_error(std::string(e.what()) + "; " + utf8_text(generation) +
                               ", which the chain does not list, could not be removed: " +
                               describe_error(ec, generation));
    }
    throw;
  }
  return generation;
}

}  // namespace tarnlow::ascmhl
