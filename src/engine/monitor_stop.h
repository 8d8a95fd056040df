// How another thread ends the monitor loop: one request, in one of two
// strengths.
//
//  - kAfterPoll: the drives found in this poll are finished (every copy job,
//    report and ejection), then the loop ends at its next pause. The window's
//    "Stop Monitoring".
//  - kAtOnce: also cancels the copy job under way: its index walk, card
//    scan, hashing, copy and verification end within moments, its temporary
//    copy is removed and the drive is left unfinished. Closing the window, or
//    an interrupt of the console.
//
// request() may be called from any thread, any number of times; a stronger
// request upgrades a weaker one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace tarnlow::engine {

class MonitorStop {
 public:
  enum class Strength { kAfterPoll, kAtOnce };

  void request(Strength strength = Strength::kAfterPoll) noexcept {
    // The cancellation first: the loop, woken by the stop, must find it set.
    if (strength == Strength::kAtOnce) at_once_.request_stop();
    any_.request_stop();
  }

  bool requested() const noexcept { return any_.stop_requested(); }
  bool requested_at_once() const noexcept { return at_once_.stop_requested(); }

  // Set by any request: the loop's own stop.
  std::stop_token token() const noexcept { return any_.get_token(); }
  // Set by kAtOnce only: what copy jobs are cancelled through.
  std::stop_token cancel_token() const noexcept { return at_once_.get_token(); }

  // Waits until a stop is requested or timeout passes; true when requested.
  bool wait_for(std::chrono::duration<double> timeout) const {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    return woken.wait_for(lock, token(), timeout, [] { return false; }) || requested();
  }

 private:
  std::stop_source any_;
  std::stop_source at_once_;
};

}  // namespace tarnlow::engine
