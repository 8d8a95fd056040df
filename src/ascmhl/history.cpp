#include "ascmhl/history.h"

#include <fmt/format.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <system_error>

#include "ascmhl/generation_parts.h"
#include "ascmhl/hashes.h"
#include "ascmhl/internal.h"
#include "settings/file_io.h"
#include "settings/os.h"

namespace tarnlow::ascmhl {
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
      default:
        out += c;
    }
  }
  return out;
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
  if (const IoStatus written = write_file_atomically(file, text); !written.is_ok()) {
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
  if (!creator.author.empty()) xml += "    <author>" + escaped(creator.author) + "</author>\n";
  if (!creator.location.empty()) {
    xml += "    <location>" + escaped(creator.location) + "</location>\n";
  }
  if (!creator.comment.empty()) xml += "    <comment>" + escaped(creator.comment) + "</comment>\n";
  return xml;
}

}  // namespace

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
      date, escaped(creator.hostname), escaped(creator.version), escaped(creator.tool),
      creator_extras(creator), process_parts_xml(parts, escaped));
  if (!entries.empty()) {
    xml += "  <hashes>\n";
    for (const HashEntry& entry : entries) {
      xml += fmt::format(
          "    <hash>\n"
          "      <path size=\"{}\" lastmodificationdate=\"{}\">{}</path>\n"
          "      <xxh128 action=\"original\" hashdate=\"{}\">{}</xxh128>\n"
          "    </hash>\n",
          entry.size, iso_utc(entry.modified), escaped(entry.path), date, escaped(entry.xxh128));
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

std::filesystem::path add_generation(const std::filesystem::path& root,
                                     const std::vector<HashEntry>& entries, const Creator& creator,
                                     std::time_t now,
                                     const std::vector<HashListReference>& references) {
  const std::filesystem::path folder = root / kFolder;
  std::vector<ChainEntry> chain = read_chain(root);  // throws before anything is written
  std::filesystem::create_directories(folder);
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
  const std::tm tm = utc(now);
  const std::string stamp =
      fmt::format("_{:04}-{:02}-{:02}_{:02}{:02}{:02}Z.mhl", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  const std::string prefix = fmt::format("{:04}_", number);
  // A file name has at most 255 bytes: a long destination name is shortened.
  const std::string file_name =
      prefix + utf8_prefix(name, 255 - prefix.size() - stamp.size()) + stamp;
  const std::string xml =
      generation_xml(entries, creator, now, generation_parts(root, chain, entries, references));
  const std::filesystem::path generation = folder / utf8_path(file_name);
  write_whole(generation, xml);
  chain.push_back({.sequence = number, .path = file_name, .c4 = c4_id(xml)});
  write_whole(folder / kChain, chain_xml(chain));
  return generation;
}

}  // namespace tarnlow::ascmhl
