// A std::mutex that clang's -Wthread-safety can follow: members marked
// ABSL_GUARDED_BY(mutex_) are then checked at compile time to be touched
// only under the lock, and functions marked ABSL_EXCLUSIVE_LOCKS_REQUIRED
// to be called only with it held.
//
// Why not absl::Mutex: Debian's abseil libraries are not built for
// ThreadSanitizer, so TSan does not see absl::Mutex lock or unlock and
// reports every access it guards as a race. A std::mutex is a pthread
// mutex, which TSan follows, on every platform Tarnlow builds for. It lives
// here, in the lowest library, so that every other one can use it.
//
// Locks and waits behave exactly as std::mutex, std::lock_guard,
// std::unique_lock and std::condition_variable do; a wait's predicate that
// reads guarded members says so with ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_)
// after its parameter list.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include <absl/base/thread_annotations.h>

namespace tarnlow {

class ABSL_LOCKABLE Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() { mutex_.lock(); }
  void unlock() ABSL_UNLOCK_FUNCTION() { mutex_.unlock(); }
  bool try_lock() ABSL_EXCLUSIVE_TRYLOCK_FUNCTION(true) { return mutex_.try_lock(); }

 private:
  friend class UniqueLock;
  std::mutex mutex_;
};

// Holds the mutex for its scope, as std::lock_guard.
class ABSL_SCOPED_LOCKABLE MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ABSL_EXCLUSIVE_LOCK_FUNCTION(mutex) : mutex_(mutex) {
    mutex_.lock();
  }
  ~MutexLock() ABSL_UNLOCK_FUNCTION() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

// Holds the mutex for its scope unless unlocked, as std::unique_lock; what
// CondVar waits with, and std::condition_variable_any too.
class ABSL_SCOPED_LOCKABLE UniqueLock {
 public:
  explicit UniqueLock(Mutex& mutex) ABSL_EXCLUSIVE_LOCK_FUNCTION(mutex) : lock_(mutex.mutex_) {}
  ~UniqueLock() ABSL_UNLOCK_FUNCTION() {}
  UniqueLock(const UniqueLock&) = delete;
  UniqueLock& operator=(const UniqueLock&) = delete;

  void lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() { lock_.lock(); }
  void unlock() ABSL_UNLOCK_FUNCTION() { lock_.unlock(); }

 private:
  friend class CondVar;
  std::unique_lock<std::mutex> lock_;
};

// std::condition_variable for a UniqueLock. The analysis cannot see that a
// wait gives the lock back before it returns, so the waits are not analysed;
// the predicates are, under their own annotation.
class CondVar {
 public:
  void notify_one() noexcept { condition_.notify_one(); }
  void notify_all() noexcept { condition_.notify_all(); }

  void wait(UniqueLock& lock) ABSL_NO_THREAD_SAFETY_ANALYSIS { condition_.wait(lock.lock_); }
  template <class Predicate>
  void wait(UniqueLock& lock, Predicate ready) ABSL_NO_THREAD_SAFETY_ANALYSIS {
    condition_.wait(lock.lock_, std::move(ready));
  }
  template <class Rep, class Period, class Predicate>
  bool wait_for(UniqueLock& lock, const std::chrono::duration<Rep, Period>& time,
                Predicate ready) ABSL_NO_THREAD_SAFETY_ANALYSIS {
    return condition_.wait_for(lock.lock_, time, std::move(ready));
  }
  template <class Clock, class Duration, class Predicate>
  bool wait_until(UniqueLock& lock, const std::chrono::time_point<Clock, Duration>& time,
                  Predicate ready) ABSL_NO_THREAD_SAFETY_ANALYSIS {
    return condition_.wait_until(lock.lock_, time, std::move(ready));
  }

 private:
  std::condition_variable condition_;
};

}  // namespace tarnlow
