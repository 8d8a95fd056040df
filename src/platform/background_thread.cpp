/*
 * Runs a body on a thread whose running flag lives in a State shared by owner and thread. start()
 * sets the flag, the thread clears it once its body returns, and finish() waits for that before
 * joining. The destructor detaches a thread that outlasts the wait.
 */
#include "platform/background_thread.h"

namespace tarnlow::platform {

BackgroundThread::~BackgroundThread() {
  request_stop();
  // A thread already waited for in vain is not waited for again.
  if (!finish(gave_up_ ? std::chrono::milliseconds(0) : close_wait_) && thread_.joinable()) {
    thread_.detach();  // it owns what it uses
  }
}

bool BackgroundThread::start(Body body) {
  {
    const MutexLock lock(state_->mutex);
    if (state_->running) return false;
    state_->running = true;
  }
  // The flag is already false, so this join is short. Assigning to a std::thread that is still
  // joinable would call std::terminate().
  if (thread_.joinable()) thread_.join();  // ended: collected at once
  stop_ = std::stop_source();
  gave_up_ = false;
  // The closure holds state, not this: after a detach the owner may be gone.
  thread_ = std::thread([state = state_, stop = stop_.get_token(), body = std::move(body)] {
    body(stop);
    {
      const MutexLock lock(state->mutex);
      state->running = false;
    }
    state->ended.notify_all();
  });
  return true;
}

bool BackgroundThread::running() const {
  const MutexLock lock(state_->mutex);
  return state_->running;
}

bool BackgroundThread::finish(std::chrono::milliseconds timeout) {
  {
    UniqueLock lock(state_->mutex);
    const auto ended = [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(state_->mutex) {
      return !state_->running;
    };
    if (timeout == kForever) {
      state_->ended.wait(lock, ended);
    } else if (!state_->ended.wait_for(lock, timeout, ended)) {
      gave_up_ = true;
      return false;
    }
  }
  gave_up_ = false;
  if (thread_.joinable()) thread_.join();
  return true;
}

}  // namespace tarnlow::platform
