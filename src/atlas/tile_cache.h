// The map's tiles kept on disk ("map_cache.db"): an SQLite database keyed
// by zoom, column, row and style, with each tile's bytes and when it was
// fetched. Looked in before any tile is asked for, so a second look at the
// same area asks the network for nothing.
//
// Only a file that is no database, or that SQLite finds damaged, is set
// aside (renamed "{name}.damaged-{time}", never over an earlier one) and a
// fresh cache started, with one error line in the log. A read-only file (a
// prepared offline tile set, a read-only folder or medium) is used read-only,
// and a file another program holds busy is used without writing for this
// run, each with one WARNING; the map goes on either way.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace tarnlow::atlas {

// A tile on its way into the cache.
struct CachedTile {
  int zoom = 0, x = 0, y = 0;
  std::string style;
  std::string bytes;
};

// Used by one thread at a time.
class TileCache {
 public:
  // The cache stays under max_bytes of tile data: beyond it the tiles
  // fetched longest ago go.
  static constexpr std::int64_t kMaxBytes = std::int64_t{200} << 20;

  explicit TileCache(std::filesystem::path path, std::int64_t max_bytes = kMaxBytes);
  ~TileCache();
  TileCache(const TileCache&) = delete;
  TileCache& operator=(const TileCache&) = delete;

  // The tile's bytes; none when it is not held, or the file is busy (then
  // for kBusyPause nothing is looked for).
  std::optional<std::string> find(int zoom, int x, int y, std::string_view style);
  void store(int zoom, int x, int y, std::string_view style, std::string_view bytes);
  // Several tiles in one transaction (one write to the disk), then the
  // oldest out while the cache is over its size.
  void store(const std::vector<CachedTile>& tiles);
  // The bytes of tile data held.
  std::int64_t size() const noexcept { return size_; }
  // Whether the cache works (false when even a fresh file cannot be made).
  bool open() const noexcept { return db_ != nullptr; }
  // Whether tiles are only read from it (read-only or busy).
  bool read_only() const noexcept { return read_only_; }

 private:
  enum class Opened { kWritable, kReadOnly, kDamaged, kFailed };
  // Opens the file, and sets a damaged one aside once.
  void open_or_start_afresh();
  Opened open_file();
  bool open_read_only();
  void close();
  // An SQLite result that says the file is damaged: set it aside, start
  // afresh.
  void check_damage(int result);

  // One tile's insert, the size it adds counted; an SQLite result.
  int insert(int zoom, int x, int y, std::string_view style, std::string_view bytes,
             std::int64_t fetched);
  // Deletes the tiles fetched longest ago until the data is within
  // nine tenths of the limit.
  void evict();
  void count_size();

  // After a look-up found the file busy, none is tried for this long.
  static constexpr std::chrono::seconds kBusyPause{30};
  std::optional<std::chrono::steady_clock::time_point> busy_until_;
  std::filesystem::path path_;
  std::int64_t max_bytes_;
  std::int64_t size_ = 0;
  sqlite3* db_ = nullptr;
  bool read_only_ = false;
};

}  // namespace tarnlow::atlas
