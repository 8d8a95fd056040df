/*
 * Frees objects on a background thread. The caller hands over its last reference, which waits in a
 * mutex-guarded queue until the thread takes it. The thread sleeps on a condition variable between
 * batches.
 */
#include "atlas/dispose.h"

#include <condition_variable>
#include <deque>
#include <stop_token>

#include "base/mutex.h"
#include "platform/background_thread.h"

namespace tarnlow::atlas {
namespace {

class Disposal {
 public:
  Disposal() {
    thread_.start([this](std::stop_token stop) { run(stop); });
  }

  void add(std::shared_ptr<const void> object) {
    {
      const MutexLock lock(mutex_);
      queue_.push_back(std::move(object));
    }
    changed_.notify_one();
  }

 private:
  void run(const std::stop_token& stop) {
    UniqueLock lock(mutex_);
    for (;;) {
      // A stop also ends the wait, but objects still queued are taken and freed before the thread
      // returns.
      changed_.wait(lock, stop,
                    [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return !queue_.empty(); });
      if (queue_.empty()) return;  // stopped
      std::deque<std::shared_ptr<const void>> batch;
      // The whole queue is taken at once and cleared unlocked, so slow destructors do not hold up
      // add().
      batch.swap(queue_);
      lock.unlock();
      batch.clear();
      lock.lock();
    }
  }

  Mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<std::shared_ptr<const void>> queue_ ABSL_GUARDED_BY(mutex_);
  // Last: stopped and joined first, before what it uses goes.
  platform::BackgroundThread thread_;
};

}  // namespace

void dispose_off_thread(std::shared_ptr<const void> object) {
  if (!object || object.use_count() > 1) return;  // not the last owner: dropping it is cheap
  static Disposal disposal;
  disposal.add(std::move(object));
}

}  // namespace tarnlow::atlas
