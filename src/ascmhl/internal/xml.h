// Shared by the history's writer and its check: reading libxml2 trees (an
// element's name, its text, its attributes) and whole files.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/file_io.h"

namespace tarnlow::ascmhl::internal {

inline constexpr const char* kFolder = "ascmhl";
inline constexpr const char* kChainFile = "ascmhl_chain.xml";

// Whether folder has a history folder of its own ("ascmhl", a folder, not
// a link to one): the root of a history, a child one inside another.
inline bool holds_history_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::symlink_status(folder / kFolder, ec));
}

// libxml2's texts, freed by its own free (a variable, not a function).
struct XmlFree {
  void operator()(xmlChar* text) const { xmlFree(text); }
};
using XmlText = std::unique_ptr<xmlChar, XmlFree>;

using XmlDocument = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

// A history file's XML, parsed without the network. An ASC MHL file has no
// document type: one would bring attribute defaults and entities that change
// or multiply what is read, so a file that declares one is not read at all.
inline XmlDocument parse_xml(const std::string& text, const std::string& name) {
  XmlDocument document(
      xmlReadMemory(text.data(), static_cast<int>(text.size()), name.c_str(), nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
      xmlFreeDoc);
  if (document && (document->intSubset != nullptr || document->extSubset != nullptr)) {
    throw std::runtime_error(
        "declares a document type (DTD), which an ASC MHL file never does: "
        "not read");
  }
  return document;
}

inline bool named(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE &&
         xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

inline std::string text_of(xmlNode* node) {
  const XmlText content(xmlNodeGetContent(node));
  return content ? reinterpret_cast<const char*>(content.get()) : "";
}

inline std::optional<std::string> attribute(xmlNode* node, const char* name) {
  const XmlText value(xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)));
  if (!value) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(value.get()));
}

// A history's file, read whole: a regular file only (a FIFO or a device
// under its name is refused at once, never waited on or read to no end),
// and no larger than the store's limit for whole files (64 MiB).
inline std::string read_whole(const std::filesystem::path& file) {
  std::string text;
  if (const Status read = read_whole_file(file, &text); !read.is_ok()) {
    throw std::runtime_error("cannot read " + read.message());
  }
  return text;
}

}  // namespace tarnlow::ascmhl::internal
