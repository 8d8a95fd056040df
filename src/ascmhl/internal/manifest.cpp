/*
 * Pulls a hash list through libxml2's streaming reader and sorts its elements by their depth and
 * the section around them. libxml2 asks read_source for bytes, which also feeds them to the C4
 * hash, so one pass serves both. Elements at depth 2 open a section, those at depth 3 fill it, and
 * the closing tag hands over the finished record or reference. Trouble with the file ends up in
 * Manifest::fault instead of being thrown, and the first XML error is the one kept.
 */
#include "ascmhl/internal/manifest.h"

#include <libxml/xmlreader.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "base/file_io.h"
#include "hash/c4.h"

namespace tarnlow::ascmhl::internal {
namespace {

// The file as libxml2 reads it, every byte also going to the C4 ID.
struct Source {
  UniqueFile file{nullptr, &std::fclose};
  hash::C4 c4;
  // Set on a disk error, so that read_manifest can tell it from bad XML: libxml2 itself sees only
  // a -1.
  bool failed = false;
};

int read_source(void* context, char* buffer, int length) {
  auto* source = static_cast<Source*>(context);
  const std::size_t got =
      std::fread(buffer, 1, static_cast<std::size_t>(length), source->file.get());
  // A count of 0 without an error is the end of the file and is returned as 0, which libxml2 takes
  // as the end of input. Bytes that came in before an error are still passed on.
  if (got == 0 && std::ferror(source->file.get())) {
    source->failed = true;
    return -1;
  }
  source->c4.update(buffer, got);
  return static_cast<int>(got);
}

int close_source(void* /*context*/) { return 0; }  // the Source owns the file

// The first error libxml2 reports, with its line.
void keep_first_error(void* context, xmlErrorPtr error) {
  auto* fault = static_cast<std::string*>(context);
  // The context is manifest.fault itself, so a fault set earlier also stands against whatever is
  // reported later.
  if (!fault->empty() || error == nullptr) return;
  std::string message = error->message != nullptr ? error->message : "not well-formed";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  *fault =
      "not a well-formed hash list (line " + std::to_string(error->line) + ": " + message + ")";
}

using Reader = std::unique_ptr<xmlTextReader, decltype(&xmlFreeTextReader)>;

// The local name leaves out a namespace prefix, so "x:hash" reads as "hash". The view points into
// memory the reader owns and must not outlive it.
std::string_view name_of(xmlTextReader* reader) {
  const xmlChar* name = xmlTextReaderConstLocalName(reader);
  return name != nullptr ? reinterpret_cast<const char*>(name) : "";
}

// The reader stays on the element while its text is collected, so the loop still visits the
// children afterwards. libxml2 returns a copy, which has to go back through xmlFree.
std::string text_of(xmlTextReader* reader) {
  xmlChar* text = xmlTextReaderReadString(reader);
  if (text == nullptr) return {};
  std::string value(reinterpret_cast<const char*>(text));
  xmlFree(text);
  return value;
}

// Keeps a missing attribute (none) apart from an empty one (an empty string).
std::optional<std::string> attribute_of(xmlTextReader* reader, const char* name) {
  xmlChar* value = xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar*>(name));
  if (value == nullptr) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

// The hash formats of the standard; any other element of a record is
// passed over.
bool is_standard_format(std::string_view name) {
  return name == "c4" || name == "md5" || name == "sha1" || name == "xxh128" || name == "xxh3" ||
         name == "xxh64";
}

// Where the reader stands, by the elements around it.
enum class Section { kNone, kIgnore, kHash, kDirectoryHash, kReference };

}  // namespace

Manifest read_manifest(const std::filesystem::path& file,
                       const std::function<void(ManifestRecord&&)>& on_record) {
  Manifest manifest;
  Source source;
  std::uint64_t size = 0;
  if (const Status opened = open_regular_file(file, &source.file, &size); !opened.is_ok()) {
    manifest.fault = "cannot read " + opened.message();
    return manifest;
  }
  // No network, no entity substitution, no document type loaded: the
  // libxml2 defaults without those, and its own limits on a node's size.
  Reader reader(xmlReaderForIO(read_source, close_source, &source, nullptr, nullptr,
                               XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
                xmlFreeTextReader);
  if (!reader) throw std::bad_alloc();
  // The handler and the read callback hold pointers to manifest.fault and source; both are
  // declared before the reader and so outlive it.
  xmlTextReaderSetStructuredErrorHandler(reader.get(), keep_first_error, &manifest.fault);

  Section section = Section::kNone;
  ManifestRecord record;
  Reference reference;
  bool root_seen = false;
  int status = 0;
  // 1 means a node was read, 0 the end of the document, a negative value an error. A break out of
  // the loop leaves status at 1, so the fault set there is kept below.
  while ((status = xmlTextReaderRead(reader.get())) == 1) {
    const int type = xmlTextReaderNodeType(reader.get());
    if (type == XML_READER_TYPE_DOCUMENT_TYPE) {
      manifest.fault = "declares a document type (DTD), which an ASC MHL file never does: not read";
      break;
    }
    if (type == XML_READER_TYPE_ENTITY_REFERENCE || type == XML_READER_TYPE_ENTITY) {
      manifest.fault = "uses an entity, which an ASC MHL file never does: not read";
      break;
    }
    const int depth = xmlTextReaderDepth(reader.get());
    const std::string_view name = name_of(reader.get());
    if (type == XML_READER_TYPE_END_ELEMENT) {
      // Only at the closing tag are all children of the record read. The moved-from record is
      // reset when the next element at depth 2 opens.
      if (depth == 2 && section == Section::kHash) on_record(std::move(record));
      if (depth == 2 && section == Section::kReference) {
        manifest.references.push_back(std::move(reference));
      }
      // The end of an element at depth 3 keeps the section, since its siblings still belong to it.
      if (depth <= 2) section = Section::kNone;
      continue;
    }
    if (type != XML_READER_TYPE_ELEMENT) continue;
    const bool empty = xmlTextReaderIsEmptyElement(reader.get()) == 1;
    if (depth == 0) {
      if (name != "hashlist") {
        manifest.fault = "not a hash list";
        break;
      }
      root_seen = true;
    } else if (depth == 2) {
      // Nothing of the previous element may leak into this one, such as the size of a path that
      // had one. The section follows from this element's name alone; its parent at depth 1 is not
      // looked at.
      record = {};
      reference = {};
      section = name == "ignore"              ? Section::kIgnore
                : name == "hash"              ? Section::kHash
                : name == "directoryhash"     ? Section::kDirectoryHash
                : name == "hashlistreference" ? Section::kReference
                                              : Section::kNone;
      if (empty) section = Section::kNone;  // no end to wait for, and nothing in it
    } else if (depth == 3) {
      switch (section) {
        case Section::kIgnore:
          if (name == "pattern") manifest.ignore.push_back(text_of(reader.get()));
          break;
        case Section::kHash:
          if (name == "path") {
            record.size = attribute_of(reader.get(), "size");
            record.modified = attribute_of(reader.get(), "lastmodificationdate");
            record.path = text_of(reader.get());
          } else if (name == "previousPath") {
            record.previous_path = text_of(reader.get());
          } else if (is_standard_format(name)) {
            // A format's first value, and its first failed one: a record
            // holds a few, whatever a hostile file repeats.
            std::string action = attribute_of(reader.get(), "action").value_or("");
            const bool failed = action == "failed";
            // With md5 "original", md5 "failed" and md5 "verified" in that order, the first two
            // are kept and the third is dropped, as it matches the first. Six formats with two
            // values each limit a record to 12 hashes.
            const bool known =
                std::any_of(record.hashes.begin(), record.hashes.end(), [&](const HashValue& hash) {
                  return hash.format == name && (hash.action == "failed") == failed;
                });
            if (!known) {
              record.hashes.push_back({.format = std::string(name),
                                       .value = text_of(reader.get()),
                                       .action = std::move(action)});
            }
          }
          break;
        case Section::kReference:
          if (name == "path") reference.path = text_of(reader.get());
          if (name == "c4") reference.c4 = text_of(reader.get());
          break;
        // Named as a section of its own, yet nothing is kept: the path of a directory is not taken
        // for that of a file.
        case Section::kDirectoryHash:
        case Section::kNone:
          break;
      }
    }
  }
  if (status < 0 && manifest.fault.empty()) manifest.fault = "not a well-formed hash list";
  // Replaces any XML error, because input cut off by a failed read also looks malformed.
  if (source.failed) manifest.fault = "a read of it failed";
  if (manifest.fault.empty() && !root_seen) manifest.fault = "not a hash list";
  // The rest of the bytes, when the reading stopped early: the C4 ID is of
  // the whole file, whatever is wrong inside it.
  char rest[1 << 16];
  std::size_t got = 0;
  // Goes on where libxml2's own reads stopped, so each byte is hashed once and in order. If it had
  // taken 4000 of 150000 bytes, the remaining 146000 come as 65536, 65536 and 14928.
  while (!source.failed && (got = std::fread(rest, 1, sizeof rest, source.file.get())) > 0) {
    source.c4.update(rest, got);
  }
  // Returns with c4 still empty, since a hash of part of the bytes would not identify the file.
  if (std::ferror(source.file.get())) {
    manifest.fault = "a read of it failed";
    return manifest;
  }
  // Set even when fault is not empty, so a damaged list that could be read to its end still has
  // its ID.
  manifest.c4 = source.c4.id();
  return manifest;
}

}  // namespace tarnlow::ascmhl::internal
