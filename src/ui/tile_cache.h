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

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

namespace tarnlow::ui {

class TileCache {
 public:
  explicit TileCache(std::filesystem::path path);
  ~TileCache();
  TileCache(const TileCache&) = delete;
  TileCache& operator=(const TileCache&) = delete;

  std::optional<std::string> find(int zoom, int x, int y, std::string_view style);
  void store(int zoom, int x, int y, std::string_view style, std::string_view bytes);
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

  std::filesystem::path path_;
  sqlite3* db_ = nullptr;
  bool read_only_ = false;
};

}  // namespace tarnlow::ui
