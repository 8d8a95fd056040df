// The offload record: for every card ingest, what the card held and where
// each of its files has a copy whose content is known, kept in an SQLite
// database in Tarnlow's data folder. A later ingest of the same files takes
// a recorded copy as confirmed without reading it again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;

namespace tarnlow::offload {

// What became of one card file in one destination.
enum class CopyState {
  kCopied,            // placed and verified
  kCopiedUnverified,  // placed; verification is off
  kFoundRecorded,     // there already, an earlier verified ingest vouches for it
  kFoundConfirmed,    // there already, its content hashed equal to the card's
  kFoundUnconfirmed,  // there already, its content not compared
  kFoundDifferent,    // same name, size and time, other content
  kNameTaken,         // the name taken by another file, skipped by the policy
  kFailed,
  kNotReached,  // the job ended before the file
};

// The state as stored ("copied", "found-recorded", ...).
std::string_view state_name(CopyState state);

// Whether the copy's content is known equal to the card's file.
bool content_confirmed(CopyState state);

struct CopyRecord {
  CopyState state = CopyState::kNotReached;
  std::string path;  // the copy, when there is one
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
};

struct CardFile {
  std::string path;  // on the card, '/' between folders
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  bool tracked = true;
  std::string sha256;  // from the read that copied or confirmed it; may be empty
  std::string xxh128;
  std::vector<CopyRecord> copies;  // tracked files: one per destination, in order
};

struct CardOffload {
  std::string label;
  std::string volume_id;     // empty where the system gives none
  std::int64_t started = 0;  // seconds since the epoch
  std::int64_t finished = 0;
  bool interrupted = false;
  bool verified = true;                   // verification was on
  std::vector<std::string> destinations;  // as configured
  std::vector<bool> usable;               // one per destination
  std::int64_t unreadable = 0;            // files and folders of the card that could not be read
  std::vector<CardFile> files;
};

// A copy whose content an ingest confirmed, with the card file it equals.
struct KnownCopy {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::string card_name;  // the card file's name, without its folders
  std::uint64_t card_size = 0;
  std::int64_t card_mtime_ns = 0;
  std::string sha256;
  std::string xxh128;
};

// offload-record.sqlite in the user's data folder.
std::filesystem::path default_record_file();

class OffloadRecord {
 public:
  // Opens the record, creating it (and its folder) when missing. Throws
  // std::runtime_error saying why when it cannot be used (unwritable,
  // damaged, not a database).
  explicit OffloadRecord(const std::filesystem::path& file);
  ~OffloadRecord();
  OffloadRecord(const OffloadRecord&) = delete;
  OffloadRecord& operator=(const OffloadRecord&) = delete;

  const std::filesystem::path& file() const noexcept { return file_; }

  // Every confirmed copy lying under folder, by its path.
  std::unordered_map<std::string, KnownCopy> known_under(const std::filesystem::path& folder) const;

  // Adds the card's offload and its verdict in one transaction: all of it
  // or nothing. Throws std::runtime_error on failure.
  void add(const CardOffload& offload, std::string_view verdict);

 private:
  std::filesystem::path file_;
  sqlite3* db_ = nullptr;
};

}  // namespace tarnlow::offload
