/*
 * Collects what a new generation takes over from its history and folders, then renders it as XML
 * text. generation_parts fills one GenerationParts, and the XML functions only read it, returning
 * indented fragments for the caller to join. Patterns, paths and C4 IDs pass through the caller's
 * escape, while dates and folder hashes go in as they are.
 */
#include "ascmhl/internal/generation_parts.h"

#include <fmt/format.h>

#include <stdexcept>

#include "base/os.h"

namespace tarnlow::ascmhl {
namespace {

// tm_year counts from 1900 and tm_mon from 0, hence the additions: time 0 gives
// 1970-01-01T00:00:00+00:00.
std::string utc_stamp(std::time_t when) {
  std::tm tm{};
  if (!utc_time(when, &tm)) throw std::runtime_error("a time out of range");
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+00:00", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

GenerationParts generation_parts(const std::filesystem::path& root,
                                 const std::vector<ChainEntry>& chain,
                                 const std::vector<HashEntry>& entries,
                                 std::vector<HashListReference> references) {
  GenerationParts parts;
  parts.ignore_patterns = latest_ignore_patterns(root, chain);
  // The outer optional says whether the records were asked for yet, the inner one whether there
  // were any, so a history without records is not read twice.
  std::optional<std::optional<RecordedFiles>> records;
  // The pointer handed out leads into the local records, so it must not be kept after
  // generation_parts returns.
  const RecordsLoader load = [&]() -> const RecordedFiles* {
    if (!records) records = recorded_files(root, chain);
    return *records ? &**records : nullptr;
  };
  parts.folder_hashes = folder_hashes(root, entries, load, parts.ignore_patterns);
  parts.references = std::move(references);
  return parts;
}

std::string process_parts_xml(const GenerationParts& parts, const Escape& escape) {
  // The reference tool's directory check reads every generation's root
  // hash; an empty one says there is none rather than leaving it out.
  std::string xml =
      "    <roothash>\n"
      "      <content/>\n"
      "      <structure/>\n"
      "    </roothash>\n"
      "    <ignore>\n";
  for (const std::string& pattern : parts.ignore_patterns) {
    xml += "      <pattern>" + escape(pattern) + "</pattern>\n";
  }
  return xml + "    </ignore>\n";
}

std::string folder_hashes_xml(const GenerationParts& parts, std::time_t now, const Escape& escape) {
  std::string xml;
  // One stamp serves as the hash date of every folder; a time out of range throws even when there
  // are no folders.
  const std::string date = utc_stamp(now);
  for (const FolderHash& folder : parts.folder_hashes) {
    xml += fmt::format(
        "    <directoryhash>\n"
        "      <path lastmodificationdate=\"{}\">{}</path>\n"
        "      <content>\n"
        "        <xxh128 hashdate=\"{}\">{}</xxh128>\n"
        "      </content>\n"
        "      <structure>\n"
        "        <xxh128 hashdate=\"{}\">{}</xxh128>\n"
        "      </structure>\n"
        "    </directoryhash>\n",
        utc_stamp(folder.modified), escape(folder.path), date, folder.hash.content, date,
        folder.hash.structure);
  }
  return xml;
}

std::string references_xml(const GenerationParts& parts, const Escape& escape) {
  if (parts.references.empty()) return {};
  std::string xml = "  <references>\n";
  for (const HashListReference& reference : parts.references) {
    xml += fmt::format(
        "    <hashlistreference>\n"
        "      <path>{}</path>\n"
        "      <c4>{}</c4>\n"
        "    </hashlistreference>\n",
        escape(reference.path), escape(reference.c4));
  }
  return xml + "  </references>\n";
}

}  // namespace tarnlow::ascmhl
