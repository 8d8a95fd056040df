// The map's tile cache on a thread of its own, so that no look-up, write or
// wait for a busy file happens on the user-interface thread. Look-ups are
// answered through a callback on that thread (post it on); tiles to keep
// are written in batches, one transaction each.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "atlas/tile_cache.h"
#include "base/mutex.h"
#include "platform/background_thread.h"

namespace tarnlow::atlas {

class TileStore {
 public:
  struct Wanted {
    std::uint64_t id = 0;  // the caller's name for the tile, given back
    int zoom = 0, x = 0, y = 0;
    std::string style;
  };
  // The tile's bytes, or none when the cache does not hold it.
  using Answer = std::function<void(std::uint64_t id, std::optional<std::string> bytes)>;

  // The cache file is opened (made, set aside when damaged) on the thread.
  TileStore(std::filesystem::path file, Answer answer,
            std::int64_t max_bytes = TileCache::kMaxBytes);
  // Writes the tiles still queued, then ends the thread.
  ~TileStore();
  TileStore(const TileStore&) = delete;
  TileStore& operator=(const TileStore&) = delete;

  // The tiles to look for, in this order, in place of those asked for
  // before and not yet looked for.
  void look_up(std::vector<Wanted> tiles);
  void keep(CachedTile tile);

 private:
  void run(const std::stop_token& stop);

  std::filesystem::path file_;
  Answer answer_;
  std::int64_t max_bytes_;
  Mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<Wanted> look_ups_ ABSL_GUARDED_BY(mutex_);
  std::vector<CachedTile> to_keep_ ABSL_GUARDED_BY(mutex_);
  // Last: stopped and joined first, before what it uses goes.
  platform::BackgroundThread thread_;
};

}  // namespace tarnlow::atlas
