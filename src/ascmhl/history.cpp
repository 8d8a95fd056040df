#include "ascmhl/history.h"

#include <fmt/format.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <regex>
#include <stdexcept>
#include <system_error>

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

// The highest generation number among the folder's generation files.
int highest_file_number(const std::filesystem::path& folder) {
  static const std::regex kName(R"((\d{4,})_.*\.mhl)");
  int highest = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::smatch match;
    const std::string name = entry.path().filename().string();
    if (std::regex_match(name, match, kName)) highest = std::max(highest, std::stoi(match[1]));
  }
  return highest;
}

}  // namespace

std::string generation_xml(const std::vector<HashEntry>& entries, const Creator& creator,
                           std::time_t now) {
  const std::string date = iso_utc(now);
  std::string xml = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n"
      "  <creatorinfo>\n"
      "    <creationdate>{}</creationdate>\n"
      "    <hostname>{}</hostname>\n"
      "    <tool version=\"{}\">{}</tool>\n"
      "  </creatorinfo>\n"
      "  <processinfo>\n"
      "    <process>transfer</process>\n"
      "    <ignore>\n"
      "      <pattern>.DS_Store</pattern>\n"
      "      <pattern>ascmhl</pattern>\n"
      "      <pattern>ascmhl/</pattern>\n"
      "    </ignore>\n"
      "  </processinfo>\n",
      date, escaped(creator.hostname), escaped(creator.version), escaped(creator.tool));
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
    xml += "  </hashes>\n";
  }
  return xml + "</hashlist>\n";
}

std::vector<ChainEntry> read_chain(const std::filesystem::path& root) {
  const std::filesystem::path file = root / kFolder / kChain;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return {};
  const std::string text = read_whole(file);
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> document(
      xmlReadMemory(text.data(), static_cast<int>(text.size()), utf8_text(file).c_str(), nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
      xmlFreeDoc);
  xmlNode* top = document ? xmlDocGetRootElement(document.get()) : nullptr;
  if (top == nullptr || !named(top, "ascmhldirectory")) {
    throw std::runtime_error(file.string() + " is not an ASC MHL chain");
  }
  std::vector<ChainEntry> chain;
  for (xmlNode* list = top->children; list != nullptr; list = list->next) {
    if (!named(list, "hashlist")) continue;
    ChainEntry entry;
    const XmlText number(xmlGetProp(list, reinterpret_cast<const xmlChar*>("sequencenr")));
    try {
      entry.sequence = number ? std::stoi(reinterpret_cast<const char*>(number.get())) : 0;
    } catch (const std::exception&) {
      entry.sequence = 0;
    }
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
                                     std::time_t now) {
  const std::filesystem::path folder = root / kFolder;
  std::vector<ChainEntry> chain = read_chain(root);  // throws before anything is written
  std::filesystem::create_directories(folder);
  int number = highest_file_number(folder);
  for (const ChainEntry& entry : chain) number = std::max(number, entry.sequence);
  ++number;
  std::string name = root.filename().string();
  if (name.empty()) name = root.parent_path().filename().string();
  if (name.empty()) name = "root";
  const std::tm tm = utc(now);
  const std::string file_name =
      fmt::format("{:04}_{}_{:04}-{:02}-{:02}_{:02}{:02}{:02}Z.mhl", number, name,
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  const std::string xml = generation_xml(entries, creator, now);
  const std::filesystem::path generation = folder / file_name;
  write_whole(generation, xml);
  chain.push_back({.sequence = number, .path = file_name, .c4 = c4_id(xml)});
  write_whole(folder / kChain, chain_xml(chain));
  return generation;
}

}  // namespace tarnlow::ascmhl
