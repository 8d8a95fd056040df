// A one-shot event another thread sets to end the monitor loop, with the
// reason it was set for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tarnlow::engine {

class StopEvent {
 public:
  enum class Reason { kNone, kUser, kInterrupt };

  // The first reason set stays.
  void set(Reason reason = Reason::kUser) {
    {
      std::lock_guard lock(mutex_);
      if (reason_ == Reason::kNone) reason_ = reason;
    }
    set_.notify_all();
  }

  bool is_set() const {
    std::lock_guard lock(mutex_);
    return reason_ != Reason::kNone;
  }

  Reason reason() const {
    std::lock_guard lock(mutex_);
    return reason_;
  }

  // Waits until the event is set or timeout passes; true when set.
  bool wait_for(std::chrono::duration<double> timeout) const {
    std::unique_lock lock(mutex_);
    return set_.wait_for(lock, timeout, [this] { return reason_ != Reason::kNone; });
  }

 private:
  mutable std::mutex mutex_;  // guards reason_
  mutable std::condition_variable set_;
  Reason reason_ = Reason::kNone;
};

}  // namespace tarnlow::engine
