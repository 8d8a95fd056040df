/*
 * Keeps map tile images in a SQLite file, keyed by zoom, x, y and style, and holds their total
 * size under a limit. Opening ends in one of three states: writable, read-only, or no database,
 * where db_ is null and find and store do nothing. A store writes its batch and drops the oldest
 * tiles in one transaction, with size_ following each change. Results from find and store go
 * through check_damage, which replaces a damaged file and carries on with an empty one.
 */
#include "atlas/tile_cache.h"

#include <sqlite3.h>

#include <cctype>
#include <chrono>
#include <system_error>

#include "base/file_io.h"
#include "log/log.h"

namespace tarnlow::atlas {
namespace {

namespace fs = std::filesystem;

// SQLite puts the primary code in the low byte and details above it: SQLITE_CORRUPT_VTAB is 267,
// and 267 & 0xff is 11, SQLITE_CORRUPT.
bool is_damage(int result) {
  const int primary = result & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// A prepared statement, finalized on every path.
class Statement {
 public:
  // A failed prepare leaves stmt_ null, which sqlite3_finalize accepts; callers check result()
  // before they bind or step.
  Statement(sqlite3* db, const char* sql) {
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

TileCache::TileCache(fs::path path, std::int64_t max_bytes)
    : path_(std::move(path)), max_bytes_(max_bytes) {
  open_or_start_afresh();
  count_size();
}

TileCache::~TileCache() { close(); }

void TileCache::close() {
  sqlite3_close(db_);
  db_ = nullptr;
}

// Leaves db_ open for kWritable and kReadOnly, and closed and null for kDamaged and kFailed.
// Damage is reported before the read-only attempt, so that the caller can replace the file
// instead.
TileCache::Opened TileCache::open_file() {
  read_only_ = false;
  int result = sqlite3_open_v2(utf8_text(path_).c_str(), &db_,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (result == SQLITE_OK) {
    sqlite3_busy_timeout(db_, 2000);
    // The schema statement reads the file's header and its schema: a file
    // that is no database, or a damaged one, fails here.
    result = sqlite3_exec(
        db_,
        "PRAGMA journal_mode=WAL;"
        "CREATE TABLE IF NOT EXISTS tiles (zoom INTEGER NOT NULL, x INTEGER NOT NULL, "
        "y INTEGER NOT NULL, style TEXT NOT NULL, image BLOB NOT NULL, fetched INTEGER NOT NULL, "
        "PRIMARY KEY (zoom, x, y, style)) WITHOUT ROWID;"
        "CREATE INDEX IF NOT EXISTS tiles_by_age ON tiles (fetched);",
        nullptr, nullptr, nullptr);
  }
  if (result == SQLITE_OK) return Opened::kWritable;
  const int primary = result & 0xff;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
    // A busy file is sound, only held by someone else, so the handle is kept for reading, and
    // read_only_ makes store() skip it.
    if (db_ != nullptr) {
      read_only_ = true;
      log::root().warn(
          "Map tile cache {} is busy (another program uses it): tiles are read "
          "from it but not stored this time.",
          path_.string());
      return Opened::kReadOnly;
    }
  }
  // SQLite usually hands out a handle even when opening fails, and it has to be closed.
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
  // For example, "a b#1" becomes "a%20b%231"; a bare # or ? would end the path part of the URI.
  for (const char ch : path_.string()) {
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
  // Plain read-only comes first because it still respects locks and the WAL; immutable skips both
  // and is the fallback. The SELECT makes SQLite really read the file and proves that the table
  // exists, since opening alone does neither.
  for (const char* options : {"?mode=ro", "?mode=ro&immutable=1"}) {
    const std::string address = uri + options;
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

// Only a damaged file that still exists is set aside. Any other failure leaves the file untouched
// and the cache without a database.
void TileCache::open_or_start_afresh() {
  const Opened opened = open_file();
  if (opened == Opened::kWritable || opened == Opened::kReadOnly) return;
  std::error_code error;
  if (opened == Opened::kFailed || !fs::exists(path_, error)) {
    log::root().error("Map tile cache unavailable: cannot open {}", path_.string());
    return;
  }
  fs::path aside;
  const Status kept = keep_aside(path_, "damaged", &aside);
  // These belong to the database just set aside and must not lie beside the new one.
  for (const char* companion : {"-wal", "-shm"}) {
    fs::path extra = path_;
    extra += companion;
    std::error_code ignored;
    fs::remove(extra, ignored);
  }
  if (!kept.is_ok() || open_file() != Opened::kWritable) {
    log::root().error("Map tile cache unavailable: {} cannot be replaced", path_.string());
    return;
  }
  log::root().error("Map tile cache was damaged; set aside as {} and started afresh",
                    aside.string());
}

// Callers must have finalized their statements first, as sqlite3_close refuses a connection that
// still has some. The recount matches size_ to the newly opened file.
void TileCache::check_damage(int result) {
  if (!is_damage(result)) return;
  close();
  open_or_start_afresh();
  count_size();
}

std::optional<std::string> TileCache::find(int zoom, int x, int y, std::string_view style) {
  if (db_ == nullptr) return std::nullopt;
  // A file another program holds is not waited for at every tile.
  const auto now = std::chrono::steady_clock::now();
  if (busy_until_ && now < *busy_until_) return std::nullopt;
  int result = SQLITE_OK;
  std::optional<std::string> found;
  {
    // Lives in a block of its own so that it is finalized before check_damage may close the
    // database. The image is copied out inside it, because the blob pointer ends with the
    // statement.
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
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(query.get(), 0));
        found.emplace(bytes, static_cast<std::size_t>(sqlite3_column_bytes(query.get(), 0)));
      }
    }
  }
  // Until the pause is over, lookups return at once as misses instead of each waiting out the
  // two-second busy timeout.
  if ((result & 0xff) == SQLITE_BUSY) busy_until_ = now + kBusyPause;
  check_damage(result);
  return found;
}

namespace {

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Counts image bytes, not the file's size on disk. COALESCE turns the null sum of an empty table
// into 0.
void TileCache::count_size() {
  size_ = 0;
  if (db_ == nullptr || read_only_) return;  // nothing is written to it
  Statement sum(db_, "SELECT COALESCE(SUM(LENGTH(image)), 0) FROM tiles");
  if (sum.result() == SQLITE_OK && sqlite3_step(sum.get()) == SQLITE_ROW) {
    size_ = sqlite3_column_int64(sum.get(), 0);
  }
}

// Runs inside store()'s transaction and returns SQLITE_DONE on success. Replacing a 20,000-byte
// image with one of 15,000 lowers size_ by 5,000. If a later step fails, size_ has already lost
// the old image, which store() puts right by recounting.
int TileCache::insert(int zoom, int x, int y, std::string_view style, std::string_view bytes,
                      std::int64_t fetched) {
  // What the tile replaces no longer counts.
  {
    Statement old(db_,
                  "SELECT LENGTH(image) FROM tiles WHERE zoom = ?1 AND x = ?2 AND y = ?3 AND "
                  "style = ?4");
    if (old.result() != SQLITE_OK) return old.result();
    sqlite3_bind_int(old.get(), 1, zoom);
    sqlite3_bind_int(old.get(), 2, x);
    sqlite3_bind_int(old.get(), 3, y);
    sqlite3_bind_text(old.get(), 4, style.data(), static_cast<int>(style.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(old.get()) == SQLITE_ROW) size_ -= sqlite3_column_int64(old.get(), 0);
  }
  Statement insert(db_,
                   "INSERT OR REPLACE INTO tiles (zoom, x, y, style, image, fetched) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (insert.result() != SQLITE_OK) return insert.result();
  sqlite3_bind_int(insert.get(), 1, zoom);
  sqlite3_bind_int(insert.get(), 2, x);
  sqlite3_bind_int(insert.get(), 3, y);
  sqlite3_bind_text(insert.get(), 4, style.data(), static_cast<int>(style.size()),
                    SQLITE_TRANSIENT);
  sqlite3_bind_blob(insert.get(), 5, bytes.data(), static_cast<int>(bytes.size()),
                    SQLITE_TRANSIENT);
  sqlite3_bind_int64(insert.get(), 6, static_cast<sqlite3_int64>(fetched));
  const int result = sqlite3_step(insert.get());
  if (result == SQLITE_DONE) size_ += static_cast<std::int64_t>(bytes.size());
  return result;
}

// Goes down to nine tenths of the limit, so that not every store at the limit has to evict: with a
// limit of 1,000 bytes, reaching 1,001 deletes down to 900 or less. Age is the time of storing;
// reading a tile does not renew it.
void TileCache::evict() {
  if (size_ <= max_bytes_) return;
  const std::int64_t target = max_bytes_ / 10 * 9;
  while (size_ > target) {
    Statement oldest(
        db_, "SELECT zoom, x, y, style, LENGTH(image) FROM tiles ORDER BY fetched LIMIT 64");
    if (oldest.result() != SQLITE_OK) return;
    // The rows are collected before deleting, so that the table does not change under a running
    // SELECT.
    std::vector<std::pair<CachedTile, std::int64_t>> found;
    while (sqlite3_step(oldest.get()) == SQLITE_ROW) {
      CachedTile tile;
      tile.zoom = sqlite3_column_int(oldest.get(), 0);
      tile.x = sqlite3_column_int(oldest.get(), 1);
      tile.y = sqlite3_column_int(oldest.get(), 2);
      tile.style = reinterpret_cast<const char*>(sqlite3_column_text(oldest.get(), 3));
      found.emplace_back(std::move(tile), sqlite3_column_int64(oldest.get(), 4));
    }
    // Without this, an empty table with size_ still above the target would loop forever.
    if (found.empty()) return;
    for (const auto& [tile, bytes] : found) {
      if (size_ <= target) break;
      Statement remove(db_,
                       "DELETE FROM tiles WHERE zoom = ?1 AND x = ?2 AND y = ?3 AND style = ?4");
      if (remove.result() != SQLITE_OK) return;
      sqlite3_bind_int(remove.get(), 1, tile.zoom);
      sqlite3_bind_int(remove.get(), 2, tile.x);
      sqlite3_bind_int(remove.get(), 3, tile.y);
      sqlite3_bind_text(remove.get(), 4, tile.style.data(), static_cast<int>(tile.style.size()),
                        SQLITE_TRANSIENT);
      if (sqlite3_step(remove.get()) != SQLITE_DONE) return;
      size_ -= bytes;
    }
  }
}

void TileCache::store(int zoom, int x, int y, std::string_view style, std::string_view bytes) {
  store(std::vector<CachedTile>{{zoom, x, y, std::string(style), std::string(bytes)}});
}

void TileCache::store(const std::vector<CachedTile>& tiles) {
  if (db_ == nullptr || read_only_ || tiles.empty()) return;
  // Takes the write lock at the start, so a busy file shows up before any tile is written. One
  // transaction for the batch also means one commit, and either all its tiles are stored or none.
  int result = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (result == SQLITE_OK) {
    const std::int64_t now = now_seconds();
    for (const CachedTile& tile : tiles) {
      result = insert(tile.zoom, tile.x, tile.y, tile.style, tile.bytes, now);
      if (result != SQLITE_DONE) break;
      // Back to OK, since the checks below take anything else as failure.
      result = SQLITE_OK;
    }
    // Evicts before the commit, so a rollback brings back the deleted tiles as well.
    if (result == SQLITE_OK) evict();
    if (result == SQLITE_OK) result = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (result != SQLITE_OK) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      // The rollback undid the rows but not the changes to size_, so it is summed again from the
      // table.
      count_size();
    }
  }
  check_damage(result);
}

}  // namespace tarnlow::atlas
