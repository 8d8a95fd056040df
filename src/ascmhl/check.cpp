#include "ascmhl/check.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/evp.h>
#include <xxhash.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "ascmhl/hashes.h"
#include "ascmhl/history.h"
#include "ascmhl/internal.h"

namespace tarnlow::ascmhl {
namespace {

using internal::attribute;
using internal::named;
using internal::read_whole;
using internal::text_of;
using internal::XmlText;

// What the history says of a file: as first recorded (its size, and each
// hash format's first value), as the reference tool checks a file against
// its original; and the generations that recorded it as failed.
struct Record {
  std::optional<std::uint64_t> size;
  std::map<std::string, std::string> hashes;  // algorithm -> lower-case hex
  std::vector<std::string> failed_in;         // generation file names
};

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Reads a generation's file records into records: a path's first record
// stays, a later one adds only a hash format not recorded before, and a
// failed one (a check that found the file changed) is noted as such.
// A size as the standard writes it: decimal digits only ("-1" is no size,
// not 2^64 - 1).
std::optional<std::uint64_t> size_of(const std::string& text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || text.front() < '0' || text.front() > '9' || error != std::errc() ||
      stop != end) {
    return std::nullopt;
  }
  return value;
}

void read_generation(const std::string& text, const std::string& name,
                     std::map<std::string, Record>* records, std::vector<std::string>* problems) {
  const internal::XmlDocument document = internal::parse_xml(text, name);
  xmlNode* top = document ? xmlDocGetRootElement(document.get()) : nullptr;
  if (top == nullptr || !named(top, "hashlist")) throw std::runtime_error("not a hash list");
  for (xmlNode* section = top->children; section != nullptr; section = section->next) {
    if (!named(section, "hashes")) continue;
    for (xmlNode* hash = section->children; hash != nullptr; hash = hash->next) {
      if (!named(hash, "hash")) continue;
      std::string path;
      Record record;
      bool failed = false;
      bool damaged = false;
      for (xmlNode* field = hash->children; field != nullptr; field = field->next) {
        if (field->type != XML_ELEMENT_NODE) continue;
        if (named(field, "path")) {
          path = text_of(field);
          if (const auto size = attribute(field, "size")) {
            record.size = size_of(*size);
            if (!record.size) {
              // This record only: the generation's others still count.
              problems->push_back(name + ": the record of " + path +
                                  " has a size that is no number: " + *size);
              damaged = true;
            }
          }
        } else if (!named(field, "previousPath") && !named(field, "metadata")) {
          if (attribute(field, "action") == "failed") {
            failed = true;  // the changed content's hash: never what the file should be
            continue;
          }
          record.hashes[reinterpret_cast<const char*>(field->name)] = lower(text_of(field));
        }
      }
      if (path.empty() || damaged) continue;
      const auto [known, first] = records->try_emplace(path, std::move(record));
      if (!first) known->second.hashes.merge(record.hashes);  // keeps the first of each format
      if (failed) known->second.failed_in.push_back(name);
    }
  }
}

std::string hex_of(const unsigned char* bytes, std::size_t size) {
  std::string text;
  char pair[3];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    text += pair;
  }
  return text;
}

// The hashes this checker makes, of one read of a file.
class FileHashes {
 public:
  explicit FileHashes(const std::map<std::string, std::string>& wanted) {
    for (const auto& [algorithm, value] : wanted) {
      if (algorithm == "xxh128") xxh128_.emplace();
      if (algorithm == "xxh64") xxh64_ = make(XXH64_createState(), XXH64_freeState);
      if (algorithm == "xxh3") xxh3_ = make(XXH3_createState(), XXH3_freeState);
      if (algorithm == "md5") md5_ = digest(EVP_md5());
      if (algorithm == "sha1") sha1_ = digest(EVP_sha1());
    }
    if (xxh64_) XXH64_reset(xxh64_.get(), 0);
    if (xxh3_) XXH3_64bits_reset(xxh3_.get());
  }

  bool any() const { return xxh128_ || xxh64_ || xxh3_ || md5_ || sha1_; }

  void update(const char* data, std::size_t size) {
    if (xxh128_) xxh128_->update(data, size);
    if (xxh64_) XXH64_update(xxh64_.get(), data, size);
    if (xxh3_) XXH3_64bits_update(xxh3_.get(), data, size);
    if (md5_) EVP_DigestUpdate(md5_.get(), data, size);
    if (sha1_) EVP_DigestUpdate(sha1_.get(), data, size);
  }

  std::map<std::string, std::string> values() {
    std::map<std::string, std::string> made;
    if (xxh128_) made["xxh128"] = xxh128_->hex();
    XXH64_canonical_t canonical;
    if (xxh64_) {
      XXH64_canonicalFromHash(&canonical, XXH64_digest(xxh64_.get()));
      made["xxh64"] = hex_of(canonical.digest, sizeof canonical.digest);
    }
    if (xxh3_) {
      XXH64_canonicalFromHash(&canonical, XXH3_64bits_digest(xxh3_.get()));
      made["xxh3"] = hex_of(canonical.digest, sizeof canonical.digest);
    }
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (md5_ && EVP_DigestFinal_ex(md5_.get(), bytes, &length) == 1) {
      made["md5"] = hex_of(bytes, length);
    }
    if (sha1_ && EVP_DigestFinal_ex(sha1_.get(), bytes, &length) == 1) {
      made["sha1"] = hex_of(bytes, length);
    }
    return made;
  }

 private:
  template <typename State, typename Free>
  static std::unique_ptr<State, Free> make(State* state, Free free) {
    if (state == nullptr) throw std::bad_alloc();
    return std::unique_ptr<State, Free>(state, free);
  }
  static std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(const EVP_MD* type) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), type, nullptr) != 1) throw std::bad_alloc();
    return context;
  }

  std::optional<Xxh128> xxh128_;
  std::unique_ptr<XXH64_state_t, decltype(&XXH64_freeState)> xxh64_{nullptr, XXH64_freeState};
  std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> xxh3_{nullptr, XXH3_freeState};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md5_{nullptr, EVP_MD_CTX_free};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha1_{nullptr, EVP_MD_CTX_free};
};

FileCheck check_file(const std::filesystem::path& file, const std::string& path,
                     const Record& record) {
  FileHashes hashes(record.hashes);
  if (!hashes.any()) return {path, FileVerdict::kUnchecked, "no hash this checker makes"};
  std::ifstream in(file, std::ios::binary);
  if (!in) return {path, FileVerdict::kUnreadable, "cannot be opened"};
  std::vector<char> buffer(1 << 20);
  std::uint64_t size = 0;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    hashes.update(buffer.data(), got);
    size += got;
  }
  if (in.bad()) return {path, FileVerdict::kUnreadable, "a read failed"};
  std::string failed;
  for (const std::string& generation : record.failed_in) {
    failed += (failed.empty() ? "; recorded as failed in " : ", ") + generation;
  }
  if (record.size && *record.size != size) {
    return {path, FileVerdict::kChanged,
            "size " + std::to_string(size) + ", recorded " + std::to_string(*record.size) + failed};
  }
  for (const auto& [algorithm, value] : hashes.values()) {
    if (record.hashes.at(algorithm) != value) {
      return {path, FileVerdict::kChanged,
              algorithm + " " + value + ", recorded " + record.hashes.at(algorithm) + failed};
    }
  }
  return {path, FileVerdict::kMatched, {}};
}

// A generation's text: the chain names it by its file in the history's own
// folder, a plain name that leads nowhere else, to a regular file there
// (no link: what it points to is no part of the history).
std::string generation_text(const std::filesystem::path& folder, const std::string& name) {
  const std::filesystem::path file = utf8_path(name);
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("/\\") != std::string::npos || file.has_root_path() ||
      file.has_parent_path()) {
    throw std::runtime_error("lies outside the history's folder (ascmhl)");
  }
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(folder / file, ec);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    throw std::runtime_error("is not a regular file in the history's folder (ascmhl)");
  }
  return read_whole(folder / file);
}

}  // namespace

bool HistoryCheck::all_match() const {
  return problems.empty() && std::all_of(files.begin(), files.end(), [](const FileCheck& file) {
           return file.verdict == FileVerdict::kMatched;
         });
}

HistoryCheck check_history(const std::filesystem::path& root) {
  const std::vector<ChainEntry> chain = read_chain(root);
  if (chain.empty()) throw std::runtime_error(root.string() + " has no ASC MHL history");
  HistoryCheck check;
  std::map<std::string, Record> records;
  std::vector<ChainEntry> ordered = chain;
  std::sort(ordered.begin(), ordered.end(),
            [](const ChainEntry& a, const ChainEntry& b) { return a.sequence < b.sequence; });
  for (const ChainEntry& generation : ordered) {
    try {
      const std::string text = generation_text(root / "ascmhl", generation.path);
      if (c4_id(text) != generation.c4) {
        check.problems.push_back(generation.path + " has changed since it was written");
      }
      read_generation(text, generation.path, &records, &check.problems);
    } catch (const std::exception& e) {
      check.problems.push_back(generation.path + ": " + e.what());
    }
  }
  std::error_code ec;
  std::map<std::string, std::filesystem::path> present;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::filesystem::path relative = it->path().lexically_relative(root);
    if (it.depth() == 0 && relative == "ascmhl") {
      it.disable_recursion_pending();
      continue;
    }
    if (relative.filename() == ".DS_Store") continue;
    std::error_code type_error;
    if (it->is_regular_file(type_error)) present[relative.generic_string()] = it->path();
  }
  if (ec) check.problems.push_back("the folder could not be listed whole: " + ec.message());
  for (const auto& [path, record] : records) {
    const auto found = present.find(path);
    if (found == present.end()) {
      check.files.push_back({path, FileVerdict::kMissing, {}});
    } else {
      check.files.push_back(check_file(found->second, path, record));
    }
  }
  for (const auto& [path, file] : present) {
    if (!records.contains(path)) check.files.push_back({path, FileVerdict::kUnrecorded, {}});
  }
  std::sort(check.files.begin(), check.files.end(),
            [](const FileCheck& a, const FileCheck& b) { return a.path < b.path; });
  return check;
}

}  // namespace tarnlow::ascmhl
