#include "atlas/tile_store.h"

namespace tarnlow::atlas {

TileStore::TileStore(std::filesystem::path file, Answer answer, std::int64_t max_bytes)
    : file_(std::move(file)), answer_(std::move(answer)), max_bytes_(max_bytes) {
  thread_.start([this](std::stop_token stop) { run(stop); });
}

TileStore::~TileStore() {
  {
    const MutexLock lock(mutex_);
    look_ups_.clear();
  }
  thread_.request_stop();  // the thread, joined next, writes what is queued first
}

void TileStore::look_up(std::vector<Wanted> tiles) {
  {
    const MutexLock lock(mutex_);
    look_ups_.assign(std::make_move_iterator(tiles.begin()), std::make_move_iterator(tiles.end()));
  }
  changed_.notify_all();
}

void TileStore::keep(CachedTile tile) {
  {
    const MutexLock lock(mutex_);
    to_keep_.push_back(std::move(tile));
  }
  changed_.notify_all();
}

void TileStore::run(const std::stop_token& stop) {
  std::error_code ignored;  // a folder that cannot be made shows as the cache's failure
  std::filesystem::create_directories(file_.parent_path(), ignored);
  TileCache cache(file_, max_bytes_);
  UniqueLock lock(mutex_);
  for (;;) {
    changed_.wait(lock, stop, [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
      return !look_ups_.empty() || !to_keep_.empty();
    });
    // Tiles that arrived meanwhile first, all in one transaction: look-ups
    // then find them, and the disk sees one write for many tiles.
    if (!to_keep_.empty()) {
      std::vector<CachedTile> batch;
      batch.swap(to_keep_);
      lock.unlock();
      cache.store(batch);
      lock.lock();
      continue;
    }
    if (stop.stop_requested() || look_ups_.empty()) return;
    Wanted wanted = std::move(look_ups_.front());
    look_ups_.pop_front();
    lock.unlock();
    std::optional<std::string> bytes = cache.find(wanted.zoom, wanted.x, wanted.y, wanted.style);
    answer_(wanted.id, std::move(bytes));
    lock.lock();
  }
}

}  // namespace tarnlow::atlas
