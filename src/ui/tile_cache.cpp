/*
 * Turns each SQLite result into one choice: carry on, fall back to reading, or start again with a
 * new file. The constructor tries a writable open, then a read-only one, and replaces a damaged
 * file. Afterwards find() and store() each run one statement and pass its result to
 * check_damage(), which may swap the connection under them. A null db_ stands for no cache at all:
 * lookups then miss and stores do nothing, so callers need no error path.
 */
#include "ui/tile_cache.h"

#include <sqlite3.h>

#include <cctype>
#include <chrono>
#include <system_error>

#include "settings/file_io.h"
#include "settings/log.h"

namespace tarnlow::ui {
namespace {

namespace fs = std::filesystem;

// Extended result codes carry the primary code in their low byte, so the mask catches the detailed
// variants too: SQLITE_CORRUPT_INDEX is 779, and 779 & 0xff is 11, SQLITE_CORRUPT.
bool is_damage(int result) {
  const int primary = result & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// A prepared statement, finalized on every path.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    // If this fails, stmt_ stays null, which sqlite3_finalize() accepts, so callers need only look
    // at result() before binding.
    result_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  int result() const { return result_; }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int result_ = SQLITE_OK;
};

}  // namespace

TileCache::TileCache(fs::path path) : path_(std::move(path)) { open_or_start_afresh(); }

TileCache::~TileCache() { close(); }

void TileCache::close() {
  // Every Statement must be finalized before this, since sqlite3_close() refuses to close a
  // connection with open statements. A null handle is accepted, so closing twice does no harm.
  sqlite3_close(db_);
  db_ = nullptr;
}

TileCache::Opened TileCache::open_file() {
  read_only_ = false;
  int result =
      sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (result == SQLITE_OK) {
    // Set before the first statement, so that the schema step also waits up to two seconds for
    // another program's lock before it reports busy.
    sqlite3_busy_timeout(db_, 2000);
    // The schema statement reads the file's header and its schema: a file
    // that is no database, or a damaged one, fails here.
    result = sqlite3_exec(
        db_,
        "PRAGMA journal_mode=WAL;"
        "CREATE TABLE IF NOT EXISTS tiles (zoom INTEGER NOT NULL, x INTEGER NOT NULL, "
        "y INTEGER NOT NULL, style TEXT NOT NULL, image BLOB NOT NULL, fetched INTEGER NOT NULL, "
        "PRIMARY KEY (zoom, x, y, style)) WITHOUT ROWID;",
        nullptr, nullptr, nullptr);
  }
  if (result == SQLITE_OK) return Opened::kWritable;
  // Busy or locked says nothing bad about the file, so the connection stays open for reading and
  // the file is never set aside for it.
  const int primary = result & 0xff;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
    if (db_ != nullptr) {
      read_only_ = true;
      log::root().warn(
          "Map tile cache {} is busy (another program uses it): tiles are read "
          "from it but not stored this time.",
          path_.string());
      return Opened::kReadOnly;
    }
  }
  // SQLite usually hands out a handle even when opening fails. It is released here because the
  // read-only attempt overwrites db_.
  close();
  if (is_damage(result)) return Opened::kDamaged;
  std::error_code error;
  if (fs::exists(path_, error) && open_read_only()) return Opened::kReadOnly;
  return Opened::kFailed;
}

bool TileCache::open_read_only() {
  // A URI, so that a file on a read-only medium opens even in WAL mode
  // (immutable: nothing can change it there). Characters with a meaning in
  // a URI are escaped.
  std::string uri = "file:";
  for (const char ch : path_.string()) {
    // The cast keeps bytes above 127 from going negative, which std::isalnum() does not allow.
    // Each escaped byte gives two hex digits: a space, 0x20, becomes %20, and a question mark,
    // 0x3F, becomes %3F instead of starting the options.
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      uri += '%';
      uri += kHex[(c >> 4) & 15];
      uri += kHex[c & 15];
    }
  }
  // The plain read-only mode goes first because it still respects locks and the write-ahead log.
  // The immutable mode skips both, so it is only the fallback.
  for (const char* options : {"?mode=ro", "?mode=ro&immutable=1"}) {
    const std::string address = uri + options;
    // Opening alone does not read the file, so a small query proves that the tiles table is there
    // and readable. An empty table passes as well.
    if (sqlite3_open_v2(address.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) ==
            SQLITE_OK &&
        sqlite3_exec(db_, "SELECT 1 FROM tiles LIMIT 1;", nullptr, nullptr, nullptr) == SQLITE_OK) {
      read_only_ = true;
      log::root().warn("Map tile cache {} is read-only: tiles are read from it but not stored.",
                       path_.string());
      return true;
    }
    close();
  }
  return false;
}

void TileCache::open_or_start_afresh() {
  const Opened opened = open_file();
  if (opened == Opened::kWritable || opened == Opened::kReadOnly) return;
  std::error_code error;
  // Only a damaged file that still exists goes on to be replaced. Any other failure leaves the
  // file untouched and the cache off.
  if (opened == Opened::kFailed || !fs::exists(path_, error)) {
    log::root().error("Map tile cache unavailable: cannot open {}", path_.string());
    return;
  }
  fs::path aside;
  const IoStatus kept = keep_aside(path_, "damaged", &aside);
  // These companions belong to the damaged database. A write-ahead log left behind could be taken
  // for part of the new file of the same name.
  for (const char* companion : {"-wal", "-shm"}) {
    fs::path extra = path_;
    extra += companion;
    std::error_code ignored;
    fs::remove(extra, ignored);
  }
  // If the old file could not be moved, the second open is not tried. There is one retry and no
  // loop, so a folder that keeps failing cannot hold up the caller.
  if (!kept.is_ok() || open_file() != Opened::kWritable) {
    log::root().error("Map tile cache unavailable: {} cannot be replaced", path_.string());
    return;
  }
  log::root().error("Map tile cache was damaged; set aside as {} and started afresh",
                    aside.string());
}

void TileCache::check_damage(int result) {
  if (!is_damage(result)) return;
  close();
  open_or_start_afresh();
}

std::optional<std::string> TileCache::find(int zoom, int x, int y, std::string_view style) {
  if (db_ == nullptr) return std::nullopt;
  int result = SQLITE_OK;
  std::optional<std::string> found;
  {
    // The inner block finalizes the statement before check_damage() runs, because that call may
    // close the connection the statement belongs to.
    Statement query(db_,
                    "SELECT image FROM tiles WHERE zoom = ?1 AND x = ?2 AND y = ?3 AND style = ?4");
    result = query.result();
    if (result == SQLITE_OK) {
      sqlite3_bind_int(query.get(), 1, zoom);
      sqlite3_bind_int(query.get(), 2, x);
      sqlite3_bind_int(query.get(), 3, y);
      sqlite3_bind_text(query.get(), 4, style.data(), static_cast<int>(style.size()),
                        SQLITE_TRANSIENT);
      result = sqlite3_step(query.get());
      if (result == SQLITE_ROW) {
        // The blob's memory belongs to the statement and goes with it, so the bytes are copied
        // into the result while the row is current.
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(query.get(), 0));
        found.emplace(bytes, static_cast<std::size_t>(sqlite3_column_bytes(query.get(), 0)));
      }
    }
  }
  // Damage met while reading counts as a miss for this call; the next one already uses the
  // replaced cache.
  check_damage(result);
  return found;
}

void TileCache::store(int zoom, int x, int y, std::string_view style, std::string_view bytes) {
  // The read-only flag is tested here because a busy file keeps an open connection that must not
  // be written to.
  if (db_ == nullptr || read_only_) return;
  int result = SQLITE_OK;
  {
    // A tile already stored under the same zoom, x, y and style is overwritten, with a new fetch
    // time in seconds since the epoch.
    Statement insert(db_,
                     "INSERT OR REPLACE INTO tiles (zoom, x, y, style, image, fetched) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    result = insert.result();
    if (result == SQLITE_OK) {
      const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
      sqlite3_bind_int(insert.get(), 1, zoom);
      sqlite3_bind_int(insert.get(), 2, x);
      sqlite3_bind_int(insert.get(), 3, y);
      sqlite3_bind_text(insert.get(), 4, style.data(), static_cast<int>(style.size()),
                        SQLITE_TRANSIENT);
      sqlite3_bind_blob(insert.get(), 5, bytes.data(), static_cast<int>(bytes.size()),
                        SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert.get(), 6, static_cast<sqlite3_int64>(now));
      result = sqlite3_step(insert.get());
    }
  }
  check_damage(result);
}

}  // namespace tarnlow::ui
