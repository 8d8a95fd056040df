/*
 * Turns a generation's file name into a parsed document, checking in turn the name, the kind of
 * file, the XML and its root element, and throwing at the first that does not hold.
 */
#include "ascmhl/generation_read.h"

#include <stdexcept>
#include <system_error>

#include "settings/file_io.h"

namespace tarnlow::ascmhl::internal {

XmlDocument read_generation(const std::filesystem::path& root, const std::string& name) {
  const std::filesystem::path file = root / "ascmhl" / utf8_path(name);
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("/\\") != std::string::npos) {
    throw std::runtime_error("the generation " + name + " lies outside " + utf8_text(file));
  }
  std::error_code ec;
  // The link itself is examined, so even one that leads to a regular file is refused. A missing
  // file fails the same test, which is why ec is not looked at.
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ec))) {
    throw std::runtime_error(utf8_text(file) + " is not a regular file");
  }
  XmlDocument document(nullptr, xmlFreeDoc);
  try {
    document = parse_xml(read_whole(file), utf8_text(file));
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(utf8_text(file) + " " + e.what());
  }
  if (!document || xmlDocGetRootElement(document.get()) == nullptr ||
      !named(xmlDocGetRootElement(document.get()), "hashlist")) {
    throw std::runtime_error(utf8_text(file) + " is not an ASC MHL generation");
  }
  return document;
}

}  // namespace tarnlow::ascmhl::internal
