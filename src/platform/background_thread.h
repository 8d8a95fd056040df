// The one way Tarnlow owns a thread that works in the background: started
// with a stop of its own (std::stop_token), asked to stop, and joined.
//
// A thread that may be stuck beyond the owner's patience (a read from a dead
// card, a library call that cannot be stopped) is waited for up to the
// owner's close wait and then left to end alone: its body must own what it
// uses (shared pointers, copies), and whatever it tells must go through a
// guard that the owner has closed by then. A body that uses its owner's
// members needs the default close wait, which joins whatever the wait.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

#include "base/mutex.h"

namespace tarnlow::platform {

class BackgroundThread {
 public:
  using Body = std::function<void(std::stop_token)>;
  static constexpr std::chrono::milliseconds kForever = std::chrono::milliseconds::max();

  explicit BackgroundThread(std::chrono::milliseconds close_wait = kForever) noexcept
      : close_wait_(close_wait) {}
  // Asks the thread to stop and waits up to the close wait for it.
  ~BackgroundThread();
  BackgroundThread(const BackgroundThread&) = delete;
  BackgroundThread& operator=(const BackgroundThread&) = delete;

  // Runs body on a new thread with a new stop; false, starting nothing,
  // while the thread before has not ended (a thread still ending keeps
  // seeing its own stop).
  bool start(Body body);
  // Asks the thread under way to stop; returns at once.
  void request_stop() noexcept { stop_.request_stop(); }
  // Whether a thread still runs its body (it may be ending).
  bool running() const;
  // Waits up to timeout (kForever: however long) for the thread to end, and
  // collects it; true when no thread is left. One still running is left.
  bool finish(std::chrono::milliseconds timeout);

 private:
  // Shared with the thread, which may outlive its owner.
  struct State {
    Mutex mutex;
    CondVar ended;
    bool running ABSL_GUARDED_BY(mutex) = false;
  };
  std::chrono::milliseconds close_wait_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::stop_source stop_;
  std::thread thread_;
  bool gave_up_ = false;  // the last finish() timed out
};

}  // namespace tarnlow::platform
