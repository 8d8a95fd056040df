#include "offload/offload_record.h"

#include <sqlite3.h>
#include <xxhash.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "base/app_paths.h"
#include "base/file_io.h"

namespace tarnlow::offload {
namespace sql {

// Each card ingest: the card, its destinations, every file of it and what
// became of each file in each destination. known_copies keeps the newest
// confirmed content of each copy path: what a re-insert looks up. It only
// ever holds rows of offloads that have their verdict: a job's own rows go
// in as it runs, its offload marked incomplete (complete = 0) until the
// transaction that sets its verdict adds its known_copies rows. A job that
// died on the way leaves rows no reader looks at.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS offloads(
  id INTEGER PRIMARY KEY, label TEXT NOT NULL, volume_id TEXT NOT NULL,
  started INTEGER NOT NULL, finished INTEGER NOT NULL, interrupted INTEGER NOT NULL,
  verified INTEGER NOT NULL, unreadable INTEGER NOT NULL, verdict TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS destinations(
  offload INTEGER NOT NULL REFERENCES offloads(id), position INTEGER NOT NULL,
  folder TEXT NOT NULL, usable INTEGER NOT NULL, PRIMARY KEY(offload, position));
CREATE TABLE IF NOT EXISTS card_files(
  id INTEGER PRIMARY KEY, offload INTEGER NOT NULL REFERENCES offloads(id),
  path TEXT NOT NULL, size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL,
  tracked INTEGER NOT NULL, sha256 TEXT NOT NULL, xxh128 TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS copies(
  card_file INTEGER NOT NULL REFERENCES card_files(id), position INTEGER NOT NULL,
  state TEXT NOT NULL, path TEXT NOT NULL, size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL,
  PRIMARY KEY(card_file, position)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS known_copies(
  path TEXT PRIMARY KEY, size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL,
  card_name TEXT NOT NULL, card_size INTEGER NOT NULL, card_mtime_ns INTEGER NOT NULL,
  sha256 TEXT NOT NULL, xxh128 TEXT NOT NULL, offload INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS destination_volumes(
  folder TEXT PRIMARY KEY, uuid TEXT NOT NULL, mount_point TEXT NOT NULL,
  offload INTEGER NOT NULL) WITHOUT ROWID;
)sql";

// Columns later versions added, each with the value an older row means: a
// copy recorded without its card's identity and path vouches for nothing;
// an offload recorded whole, in one transaction, is complete; a card file
// recorded before files were told by their content has no media kind.
struct AddedColumn {
  const char* table;
  const char* name;
  const char* definition;
};
constexpr AddedColumn kAddedColumns[] = {
    {"known_copies", "card_volume", "TEXT NOT NULL DEFAULT ''"},
    {"known_copies", "card_path", "TEXT NOT NULL DEFAULT ''"},
    {"known_copies", "ctime_ns", "INTEGER NOT NULL DEFAULT 0"},
    {"known_copies", "card_ctime_ns", "INTEGER NOT NULL DEFAULT 0"},
    {"known_copies", "card_key", "INTEGER NOT NULL DEFAULT 0"},
    {"card_files", "ctime_ns", "INTEGER NOT NULL DEFAULT 0"},
    {"card_files", "media_kind", "TEXT NOT NULL DEFAULT ''"},
    {"copies", "ctime_ns", "INTEGER NOT NULL DEFAULT 0"},
    {"offloads", "appeared", "INTEGER NOT NULL DEFAULT 0"},
    {"offloads", "complete", "INTEGER NOT NULL DEFAULT 1"},
};

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    // The destructor does not run when a constructor throws, but a failed prepare leaves stmt_
    // null, so there is nothing to finalize.
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) fail();
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Not copied: every caller's text outlives the statement's step, and
  // run() resets it. A re-insert binds tens of thousands of them.
  Statement& text(int at, std::string_view value) {
    sqlite3_bind_text(stmt_, at, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    return *this;
  }
  Statement& integer(int at, std::int64_t value) {
    sqlite3_bind_int64(stmt_, at, value);
    return *this;
  }
  // True while there is a row.
  bool step() {
    const int result = sqlite3_step(stmt_);
    if (result == SQLITE_ROW) return true;
    if (result != SQLITE_DONE) fail();
    return false;
  }
  void run() {
    step();
    reset();
  }
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  std::int64_t integer_at(int column) const { return sqlite3_column_int64(stmt_, column); }
  sqlite3_stmt* get() const { return stmt_; }
  std::string_view text_view(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return text != nullptr
               ? std::string_view(text,
                                  static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
               : std::string_view();
  }
  std::string text_at(int column) const {
    const auto* text = sqlite3_column_text(stmt_, column);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
  }

 private:
  [[noreturn]] void fail() const { throw std::runtime_error(sqlite3_errmsg(db_)); }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Runs several statements from one string, stopping at the first that fails. SQLite allocates the
// message, so it is copied into why before being freed.
void exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string why = message != nullptr ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    throw std::runtime_error(why);
  }
}

// Runs work in a write transaction of its own, committed when it returns,
// rolled back when it throws. Short: another program's job waits for it.
template <typename Work>
void write_transaction(sqlite3* db, Work&& work) {
  exec(db, "BEGIN IMMEDIATE");
  try {
    work();
    exec(db, "COMMIT");
  } catch (...) {
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

bool has_column(sqlite3* db, const AddedColumn& column) {
  Statement has(db, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
  has.text(1, column.table).text(2, column.name);
  return has.step();
}

// Paths under folder: those from "folder/" up to, not including, "folder0"
// ('0' follows '/'), which an index on path answers as one range.
std::pair<std::string, std::string> range_under(const std::filesystem::path& folder) {
  std::string base = folder.generic_string();
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (base.empty() || base.back() != '/') base += '/';
  std::string end = base;
  // "/media/a" gives "/media/a/" and "/media/a0", which takes in "/media/a/x.jpg" but not
  // "/media/ab/x.jpg". The root keeps its single slash and gives "/" and "0".
  end.back() = static_cast<char>('/' + 1);
  return {base, end};
}

// SQLite integers are signed 64-bit. The readers cast back, so a size above the signed maximum
// comes back unchanged, though it stands in the table as a negative number.
std::int64_t stored(std::uint64_t value) { return static_cast<std::int64_t>(value); }

}  // namespace sql

using sql::exec;
using sql::has_column;
using sql::kAddedColumns;
using sql::kSchema;
using sql::range_under;
using sql::Statement;
using sql::stored;
using sql::write_transaction;

namespace {

// Files written to the record per transaction: each holds other programs'
// writes back for a millisecond or so, and a job's commit has no more left
// to write than a batch. (Measured on a re-insert of 10,000 files: 2,048
// left the commit more and cost more memory, 256 more CPU.)
constexpr std::size_t kBatchFiles = 512;

// Long enough for any one transaction of another program (a batch, a
// commit with a card's known copies); no transaction lasts a whole job.
constexpr int kBusyWaitMs = 30000;

}  // namespace

// add_file stores these words in copies.state, so a changed spelling would no longer match the
// rows already written. "unknown" is reached only by a value that is none of the cases above it.
std::string_view state_name(CopyState state) {
  switch (state) {
    case CopyState::kCopied:
      return "copied";
    case CopyState::kCopiedUnverified:
      return "copied-unverified";
    case CopyState::kFoundRecorded:
      return "found-recorded";
    case CopyState::kFoundConfirmed:
      return "found-confirmed";
    case CopyState::kFoundUnconfirmed:
      return "found-unconfirmed";
    case CopyState::kFoundDifferent:
      return "found-different";
    case CopyState::kNameTaken:
      return "name-taken";
    case CopyState::kFailed:
      return "failed";
    case CopyState::kNotReached:
      return "not-reached";
  }
  return "unknown";
}

// Decides which copies add_file may enter in known_copies. A copy made without verification is not
// among them.
bool content_confirmed(CopyState state) {
  return state == CopyState::kCopied || state == CopyState::kFoundRecorded ||
         state == CopyState::kFoundConfirmed;
}

std::filesystem::path default_record_file() { return user_data_dir() / "offload-record.sqlite"; }

namespace {

// The record's own steps throw what SQLite says; callers get a status.
template <typename Step>
Status guarded(Step&& step) {
  try {
    step();
    return Status::ok();
  } catch (const std::exception& e) {
    return Status::error(e.what());
  }
}

}  // namespace

Status OffloadRecord::open(const std::filesystem::path& file,
                           std::unique_ptr<OffloadRecord>* record) {
  record->reset();
  return guarded([&] { record->reset(new OffloadRecord(file)); });
}

Status OffloadRecord::known_under(const std::filesystem::path& folder,
                                  std::unordered_map<std::string, KnownCopy>* known) const {
  return guarded([&] { *known = read_known(folder); });
}

Status OffloadRecord::vouchers_under(const std::filesystem::path& folder,
                                     absl::flat_hash_map<std::uint64_t, Voucher>* vouchers) const {
  return guarded([&] { *vouchers = read_vouchers(folder); });
}

Status OffloadRecord::volume_of(const std::filesystem::path& folder,
                                std::optional<DestinationVolume>* volume) const {
  return guarded([&] { *volume = read_volume(folder); });
}

Status OffloadRecord::begin(const CardOffload& offload) {
  return guarded([&] { begin_adding(offload); });
}

Status OffloadRecord::add_file(const CardFile& file) {
  return guarded([&] { add_pending(file); });
}

Status OffloadRecord::flush() {
  return guarded([&] { flush_pending(); });
}

Status OffloadRecord::commit(const CardOffload& offload, std::string_view verdict) {
  return guarded([&] { commit_adding(offload, verdict); });
}

OffloadRecord::OffloadRecord(const std::filesystem::path& file) : file_(file) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  const std::string name = utf8_text(file);
  const int opened =
      sqlite3_open_v2(name.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  try {
    if (opened != SQLITE_OK) {
      throw std::runtime_error(db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(opened));
    }
    sqlite3_busy_timeout(db_, kBusyWaitMs);
    // Damage shows at the first read of the file, not at the open. A
    // write-ahead log: no sync at a card's commit; a record lost to a power
    // cut costs only a re-read of its duplicates. Its pages go into the
    // database when checkpoint() says so, not at a commit or the close: a
    // job checkpoints on a thread of its own, while it has other work. A
    // new record gets 16 KiB pages: a card's rows in fewer writes. A small
    // cache: a job's rows are flushed as they go, and every page of it is
    // fresh memory to the process.
    exec(db_,
         "PRAGMA page_size=16384; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
         "PRAGMA cache_size=-256; PRAGMA wal_autocheckpoint=0;");
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    exec(db_, kSchema);
    // Checked again under the write lock: another program may be adding
    // the columns as well.
    const auto missing = [this] {
      return std::any_of(std::begin(kAddedColumns), std::end(kAddedColumns),
                         [this](const auto& column) { return !has_column(db_, column); });
    };
    if (missing()) {
      write_transaction(db_, [this] {
        for (const auto& column : kAddedColumns) {
          if (has_column(db_, column)) continue;
          exec(db_, fmt::format("ALTER TABLE {} ADD COLUMN {} {}", column.table, column.name,
                                column.definition)
                        .c_str());
        }
      });
    }
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

// A passive checkpoint waits for no reader or writer: it moves what it can and leaves the rest in
// the log for a later call. Automatic checkpoints are off, so without these calls the log keeps
// growing.
void OffloadRecord::checkpoint() noexcept {
  sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

// An ingest that was begun but not committed is discarded. roll_back must come first because it
// finalizes the statements in adding_, and sqlite3_close refuses a connection that still has
// statements.
OffloadRecord::~OffloadRecord() {
  roll_back();
  sqlite3_close(db_);
}

// std::hash promises equal results only within one run of the program, so a key must not be
// stored. Two paths may also share a key, in which case vouchers_under keeps the first row it
// reads.
std::uint64_t path_key(std::string_view path) { return std::hash<std::string_view>{}(path); }

std::uint64_t voucher_stamp(const StampedCopy& copy) {
  // A copy recorded without its card's identity vouches for nothing, nor
  // does one whose change times the system does not give (0): a file
  // rewritten with its modification time put back would not show.
  if (copy.card_key == 0 || copy.ctime_ns == 0 || copy.card_ctime_ns == 0) return 0;
  const std::uint64_t fields[] = {copy.size,
                                  static_cast<std::uint64_t>(copy.mtime_ns),
                                  static_cast<std::uint64_t>(copy.ctime_ns),
                                  copy.card_key,
                                  copy.card_size,
                                  static_cast<std::uint64_t>(copy.card_mtime_ns),
                                  static_cast<std::uint64_t>(copy.card_ctime_ns)};
  const std::uint64_t stamp = XXH3_64bits(fields, sizeof fields);
  return stamp != 0 ? stamp : 1;
}

std::uint64_t card_file_key(std::string_view volume_id, std::string_view card_path) {
  if (volume_id.empty()) return 0;
  // Stored: a hash that no library update changes. The path's hash is
  // seeded with the volume's, so that neither can stand for the other.
  const std::uint64_t key = XXH3_64bits_withSeed(card_path.data(), card_path.size(),
                                                 XXH3_64bits(volume_id.data(), volume_id.size()));
  return key != 0 ? key : 1;
}

absl::flat_hash_map<std::uint64_t, Voucher> OffloadRecord::read_vouchers(
    const std::filesystem::path& folder) const {
  const auto [from, to] = range_under(folder);
  // Counted first: the table made once, not grown by doubling. Fresh pages
  // of memory cost more than reading the rows twice.
  Statement count(db_, "SELECT count(*) FROM known_copies WHERE path >= ?1 AND path < ?2");
  count.text(1, from).text(2, to);
  absl::flat_hash_map<std::uint64_t, Voucher> found;
  if (count.step()) found.reserve(static_cast<std::size_t>(count.integer_at(0)));
  Statement query(db_,
                  "SELECT path, size, mtime_ns, card_size, card_mtime_ns, ctime_ns, card_key, "
                  "card_ctime_ns FROM known_copies WHERE path >= ?1 AND path < ?2");
  query.text(1, from).text(2, to);
  const auto text_of = [&query](int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(query.get(), column));
    return std::string_view(text != nullptr ? text : "",
                            static_cast<std::size_t>(sqlite3_column_bytes(query.get(), column)));
  };
  while (query.step()) {
    found.emplace(
        path_key(text_of(0)),
        Voucher{voucher_stamp({.size = static_cast<std::uint64_t>(query.integer_at(1)),
                               .mtime_ns = query.integer_at(2),
                               .ctime_ns = query.integer_at(5),
                               .card_key = static_cast<std::uint64_t>(query.integer_at(6)),
                               .card_size = static_cast<std::uint64_t>(query.integer_at(3)),
                               .card_mtime_ns = query.integer_at(4),
                               .card_ctime_ns = query.integer_at(7)})});
  }
  return found;
}

std::optional<DestinationVolume> OffloadRecord::read_volume(
    const std::filesystem::path& folder) const {
  Statement query(db_, "SELECT uuid, mount_point FROM destination_volumes WHERE folder = ?1");
  const std::string key = folder.generic_string();
  query.text(1, key);
  if (!query.step()) return std::nullopt;
  return DestinationVolume{.uuid = query.text_at(0), .mount_point = query.text_at(1)};
}

std::unordered_map<std::string, KnownCopy> OffloadRecord::read_known(
    const std::filesystem::path& folder) const {
  const auto [from, to] = range_under(folder);
  Statement query(db_,
                  "SELECT path, size, mtime_ns, card_name, card_size, card_mtime_ns, sha256, "
                  "xxh128, ctime_ns, card_volume, card_path, card_ctime_ns FROM known_copies "
                  "WHERE path >= ?1 AND path < ?2");
  query.text(1, from).text(2, to);
  std::unordered_map<std::string, KnownCopy> known;
  while (query.step()) {
    known.emplace(query.text_at(0),
                  KnownCopy{.size = static_cast<std::uint64_t>(query.integer_at(1)),
                            .mtime_ns = query.integer_at(2),
                            .ctime_ns = query.integer_at(8),
                            .card_volume = query.text_at(9),
                            .card_path = query.text_at(10),
                            .card_name = query.text_at(3),
                            .card_size = static_cast<std::uint64_t>(query.integer_at(4)),
                            .card_mtime_ns = query.integer_at(5),
                            .card_ctime_ns = query.integer_at(11),
                            .sha256 = query.text_at(6),
                            .xxh128 = query.text_at(7)});
  }
  return known;
}

struct OffloadRecord::Adding {
  Adding(sqlite3* db)
      : file(db,
             "INSERT INTO card_files(offload, path, size, mtime_ns, tracked, sha256, xxh128, "
             "ctime_ns, media_kind) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"),
        copy(db,
             "INSERT INTO copies(card_file, position, state, path, size, mtime_ns, ctime_ns) "
             "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)") {}
  std::string volume_id;  // of the card being added
  Statement file;
  Statement copy;
  std::int64_t id = 0;
  std::vector<const CardFile*> pending;  // added, not yet written
  // The offload's card_files rows lie between these (other programs' rows
  // among them); whether one has a copy that goes into known_copies.
  std::int64_t first_file = 0;
  std::int64_t last_file = -1;
  bool has_known = false;
};

void OffloadRecord::begin_adding(const CardOffload& offload) {
  if (adding_) {
    roll_back();
    throw std::logic_error("an offload is being added already");
  }
  auto adding = std::make_unique<Adding>(db_);
  write_transaction(db_, [&] {
    Statement card(
        db_,
        "INSERT INTO offloads(label, volume_id, started, finished, interrupted, "
        "verified, unreadable, verdict, complete) VALUES(?1, ?2, ?3, 0, 0, ?4, ?5, '', 0)");
    card.text(1, offload.label)
        .text(2, offload.volume_id)
        .integer(3, offload.started)
        .integer(4, offload.verified ? 1 : 0)
        .integer(5, offload.unreadable)
        .run();
    adding->volume_id = offload.volume_id;
    adding->id = sqlite3_last_insert_rowid(db_);
    Statement destination(
        db_, "INSERT INTO destinations(offload, position, folder, usable) VALUES(?1, ?2, ?3, ?4)");
    for (std::size_t i = 0; i < offload.destinations.size(); ++i) {
      destination.integer(1, adding->id)
          .integer(2, static_cast<std::int64_t>(i))
          .text(3, offload.destinations[i])
          .integer(4, i < offload.usable.size() && offload.usable[i] ? 1 : 0)
          .run();
    }
  });
  adding->pending.reserve(kBatchFiles);
  adding_ = std::move(adding);
}

// The files added since the last write, into the transaction open.
void OffloadRecord::write_pending() {
  Adding& adding = *adding_;
  for (const CardFile* file : adding.pending) {
    const CardFile& each = *file;
    adding.file.integer(1, adding.id)
        .text(2, each.path)
        .integer(3, stored(each.size))
        .integer(4, each.mtime_ns)
        .integer(5, each.tracked ? 1 : 0)
        .text(6, each.sha256)
        .text(7, each.xxh128)
        .integer(8, each.ctime_ns)
        .text(9, each.media_kind)
        .run();
    const std::int64_t file_id = sqlite3_last_insert_rowid(db_);
    if (adding.first_file == 0) adding.first_file = file_id;
    adding.last_file = file_id;
    for (std::size_t i = 0; i < each.copies.size(); ++i) {
      const CopyRecord& made = each.copies[i];
      adding.copy.integer(1, file_id)
          .integer(2, static_cast<std::int64_t>(i))
          .text(3, state_name(made.state))
          .text(4, made.path)
          .integer(5, stored(made.size))
          .integer(6, made.mtime_ns)
          .integer(7, made.ctime_ns)
          .run();
      // A copy vouched for by the record is on it already, as it is.
      adding.has_known = adding.has_known || (content_confirmed(made.state) &&
                                              made.state != CopyState::kFoundRecorded &&
                                              !made.path.empty() && !each.sha256.empty());
    }
  }
  adding.pending.clear();
}

void OffloadRecord::add_pending(const CardFile& each) {
  if (!adding_) throw std::logic_error("no offload is being added");
  adding_->pending.push_back(&each);
  if (adding_->pending.size() >= kBatchFiles) flush_pending();
}

void OffloadRecord::flush_pending() {
  if (!adding_ || adding_->pending.empty()) return;
  try {
    write_transaction(db_, [this] { write_pending(); });
  } catch (...) {
    roll_back();
    throw;
  }
}

void OffloadRecord::commit_adding(const CardOffload& offload, std::string_view verdict) {
  if (!adding_) throw std::logic_error("no offload is being added");
  try {
    write_transaction(db_, [&] {
      write_pending();
      // The offload's confirmed copies become evidence only now, with its
      // verdict, in the same transaction: in one pass over its files, in
      // the order they were added (the last of a path stands).
      if (adding_->has_known) {
        Statement confirmed(
            db_,
            "SELECT f.path, f.size, f.mtime_ns, f.sha256, f.xxh128, c.path, c.size, c.mtime_ns, "
            "c.ctime_ns, f.ctime_ns FROM card_files f JOIN copies c ON c.card_file = f.id "
            "WHERE f.id BETWEEN ?1 AND ?2 AND f.offload = ?3 AND f.sha256 <> '' "
            "AND c.state IN (?4, ?5) AND c.path <> '' ORDER BY f.id, c.position");
        confirmed.integer(1, adding_->first_file)
            .integer(2, adding_->last_file)
            .integer(3, adding_->id)
            .text(4, state_name(CopyState::kCopied))
            .text(5, state_name(CopyState::kFoundConfirmed));
        Statement known(
            db_,
            "INSERT OR REPLACE INTO known_copies(path, size, mtime_ns, card_name, card_size, "
            "card_mtime_ns, sha256, xxh128, offload, ctime_ns, card_volume, card_path, "
            "card_ctime_ns, card_key) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
            "?13, ?14)");
        while (confirmed.step()) {
          // The row's texts stay put until the next step.
          const std::string_view card_path = confirmed.text_view(0);
          known.text(1, confirmed.text_view(5))
              .integer(2, confirmed.integer_at(6))
              .integer(3, confirmed.integer_at(7))
              .text(4, card_path.substr(card_path.find_last_of('/') + 1))
              .integer(5, confirmed.integer_at(1))
              .integer(6, confirmed.integer_at(2))
              .text(7, confirmed.text_view(3))
              .text(8, confirmed.text_view(4))
              .integer(9, adding_->id)
              .integer(10, confirmed.integer_at(8))
              .text(11, adding_->volume_id)
              .text(12, card_path)
              .integer(13, confirmed.integer_at(9))
              .integer(14, stored(card_file_key(adding_->volume_id, card_path)))
              .run();
        }
      }
      Statement ended(db_,
                      "UPDATE offloads SET finished = ?1, interrupted = ?2, verdict = ?3, "
                      "appeared = ?5, complete = 1 WHERE id = ?4");
      ended.integer(1, offload.finished)
          .integer(2, offload.interrupted ? 1 : 0)
          .text(3, verdict)
          .integer(4, adding_->id)
          .integer(5, offload.appeared)
          .run();
      // Where each destination used now lies: its next ingest tells a drive
      // that is not there from one that is.
      Statement volume(db_,
                       "INSERT OR REPLACE INTO destination_volumes(folder, uuid, mount_point, "
                       "offload) VALUES(?1, ?2, ?3, ?4)");
      for (std::size_t i = 0; i < offload.volumes.size() && i < offload.destination_folders.size();
           ++i) {
        const DestinationVolume& seen = offload.volumes[i];
        if (seen.mount_point.empty() || !offload.usable[i]) continue;
        volume.text(1, offload.destination_folders[i])
            .text(2, seen.uuid)
            .text(3, seen.mount_point)
            .integer(4, adding_->id)
            .run();
      }
    });
    adding_.reset();
  } catch (...) {
    roll_back();
    throw;
  }
}

void OffloadRecord::roll_back() noexcept {
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  if (!adding_) return;
  const std::unique_ptr<Adding> adding = std::move(adding_);
  // What cannot be deleted now (another program holding the record past
  // the wait) stays marked incomplete: no reader takes it.
  try {
    write_transaction(db_, [&] {
      Statement copies(db_,
                       "DELETE FROM copies WHERE card_file IN (SELECT id FROM card_files "
                       "WHERE id BETWEEN ?1 AND ?2 AND offload = ?3)");
      copies.integer(1, adding->first_file)
          .integer(2, adding->last_file)
          .integer(3, adding->id)
          .run();
      Statement files(db_, "DELETE FROM card_files WHERE id BETWEEN ?1 AND ?2 AND offload = ?3");
      files.integer(1, adding->first_file)
          .integer(2, adding->last_file)
          .integer(3, adding->id)
          .run();
      Statement destinations(db_, "DELETE FROM destinations WHERE offload = ?1");
      destinations.integer(1, adding->id).run();
      Statement card(db_, "DELETE FROM offloads WHERE id = ?1 AND complete = 0");
      card.integer(1, adding->id).run();
    });
  } catch (...) {
  }
}

}  // namespace tarnlow::offload
