// The offload record: for every card ingest, what the card held and where
// each of its files has a copy whose content is known, kept in an SQLite
// database in Tarnlow's data folder. A later ingest of the same files takes
// a recorded copy as confirmed without reading it again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "base/status.h"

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
  std::int64_t ctime_ns = 0;  // the copy's change time, where the system keeps one
};

struct CardFile {
  std::string path;  // on the card, '/' between folders
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;  // its change time, where the system keeps one
  bool tracked = true;
  // From the read that copied or confirmed it; empty when this ingest read
  // it not at all (a file whose copies the record vouches for: its hashes
  // are those recorded with them).
  std::string sha256;
  std::string xxh128;
  std::vector<CopyRecord> copies;  // tracked files: one per destination, in order
  // An untracked file that is a photo or a clip by its content: its kind
  // ("heif", "jpeg", "png", "tiff", "raw", "video"), so that the verdict
  // can say which extension to track. Empty for tracked files and the rest.
  std::string media_kind;
};

// The drive a destination lay on: its file system's UUID (empty where the
// system tells none: tmpfs, a share) and its mount point.
struct DestinationVolume {
  std::string uuid;
  std::string mount_point;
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
  // One per destination: refused because its drive seems to be missing.
  std::vector<bool> drive_missing;
  // One per destination: its folder as resolved ('/' between folders), and
  // its drive this time (an empty mount point: not known).
  std::vector<std::string> destination_folders;
  std::vector<DestinationVolume> volumes;
  std::int64_t unreadable = 0;  // files and folders of the card that could not be read
  std::int64_t appeared = 0;    // files found on the card after its scan: copied nowhere
  // With ASC MHL manifests asked for: files whose copies no manifest lists
  // (a name XML cannot hold, a found copy that could not be read), and
  // destinations whose manifest could not be written. Judged, not stored.
  std::int64_t unlisted = 0;
  std::int64_t manifests_failed = 0;
  std::vector<CardFile> files;
};

// A copy whose content an ingest confirmed, with the card file it equals.
struct KnownCopy {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  std::string card_volume;  // the card's volume identity; empty: none was known
  std::string card_path;    // the card file's path on the card
  std::string card_name;    // the card file's name, without its folders
  std::uint64_t card_size = 0;
  std::int64_t card_mtime_ns = 0;
  std::int64_t card_ctime_ns = 0;
  std::string sha256;
  std::string xxh128;
};

// What an ingest needs to take a copy it finds (by name, size and time) as
// confirmed: the copy as the record saw it (size, times) and the card file
// it was found equal to (its card_file_key, size and times), folded into
// one 64-bit stamp. Small: a destination has a hundred thousand.
struct Voucher {
  std::uint64_t stamp = 0;
};

// The stamp of a copy and a card file as they are now; equal to a
// voucher's only when both are as the record saw them (or, once in 2^64
// times, by chance). 0, which matches no voucher, for card_key 0 (a card
// without an identity) or a change time of 0 (unknown).
struct StampedCopy {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  std::uint64_t card_key = 0;
  std::uint64_t card_size = 0;
  std::int64_t card_mtime_ns = 0;
  std::int64_t card_ctime_ns = 0;
};
std::uint64_t voucher_stamp(const StampedCopy& copy);

// One file of one card: its volume identity and its path on the card, as a
// 64-bit key (never 0); 0 for a card without an identity.
std::uint64_t card_file_key(std::string_view volume_id, std::string_view card_path);

// A copy's path ('/' between folders) as a vouchers_under() key: 64 bits
// instead of the path's text, for a destination of a hundred thousand
// files. Two paths of one key would also need equal sizes and times to be
// mistaken for each other.
std::uint64_t path_key(std::string_view path);

// offload-record.sqlite in the user's data folder.
std::filesystem::path default_record_file();

class OffloadRecord {
 public:
  // Opens the record, creating it (and its folder) when missing; a failure
  // says why it cannot be used (unwritable, damaged, not a database), and
  // *record is then empty.
  static Status open(const std::filesystem::path& file, std::unique_ptr<OffloadRecord>* record);
  ~OffloadRecord();
  OffloadRecord(const OffloadRecord&) = delete;
  OffloadRecord& operator=(const OffloadRecord&) = delete;

  const std::filesystem::path& file() const noexcept { return file_; }

  // Every confirmed copy lying under folder, by its path.
  Status known_under(const std::filesystem::path& folder,
                     std::unordered_map<std::string, KnownCopy>* known) const;
  // The same without the hashes, by path_key() of each copy's path: what
  // an ingest looks its duplicates up in.
  Status vouchers_under(const std::filesystem::path& folder,
                        absl::flat_hash_map<std::uint64_t, Voucher>* vouchers) const;

  // The drive the folder (a destination as resolved) lay on when an ingest
  // last used it; nullopt when none did.
  Status volume_of(const std::filesystem::path& folder,
                   std::optional<DestinationVolume>* volume) const;

  // A card's offload and its verdict, added in steps, so that a job can
  // record its files as it finishes them and commit at its end: begin()
  // with the card (its label, identity, start and destinations), add_file()
  // for each file, commit() with how it ended and its verdict. Several programs may add offloads to
  // one record at once: no step holds the record between calls, each writes in a transaction of its
  // own of a few hundred files at most, and a step waits up to 30 s for another program's. The rows
  // go in as they are written, the offload marked incomplete, and nothing of it is evidence
  // (known_under(), vouchers_under()) until commit() adds its confirmed
  // copies with the verdict. A failure (which ends the offload) or a
  // roll_back() or the record's end before commit() deletes its rows; a
  // program that dies on the way leaves them marked incomplete, unread.
  Status begin(const CardOffload& offload);
  // The file is written by reference at the next flush() or commit(): it
  // must stay as it is until then (a card's files are, while it is added).
  Status add_file(const CardFile& file);
  Status commit(const CardOffload& offload, std::string_view verdict);
  void roll_back() noexcept;

  // Moves what earlier offloads wrote to the log into the database itself
  // (nothing else does: not a commit, not the close). Best effort.
  void checkpoint() noexcept;

  // Writes the files added so far, so that the commit has little left to
  // write. A failure says what SQLite said, the offload then rolled back.
  Status flush();

 private:
  struct Adding;  // the statements and files of an offload being added
  // The steps themselves, which throw what SQLite says.
  explicit OffloadRecord(const std::filesystem::path& file);
  std::unordered_map<std::string, KnownCopy> read_known(const std::filesystem::path& folder) const;
  absl::flat_hash_map<std::uint64_t, Voucher> read_vouchers(
      const std::filesystem::path& folder) const;
  std::optional<DestinationVolume> read_volume(const std::filesystem::path& folder) const;
  void begin_adding(const CardOffload& offload);
  void add_pending(const CardFile& file);
  void flush_pending();
  void commit_adding(const CardOffload& offload, std::string_view verdict);
  void write_pending();
  std::filesystem::path file_;
  sqlite3* db_ = nullptr;
  std::unique_ptr<Adding> adding_;
};

}  // namespace tarnlow::offload
