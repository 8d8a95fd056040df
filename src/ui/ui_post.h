// Posting from a background thread to an object of the user-interface
// thread, safely however late: the owner closes the post before it goes, and
// a post after that does nothing. The post is shared with the threads, so
// it outlives the object.
#pragma once

#include <QMetaObject>
#include <QObject>

#include <memory>
#include <utility>

#include "base/mutex.h"

namespace tarnlow::ui {

class UiPost {
 public:
  explicit UiPost(QObject* target) : target_(target) {}
  UiPost(const UiPost&) = delete;
  UiPost& operator=(const UiPost&) = delete;

  // Runs fn on the target's thread, queued, unless the post is closed. A
  // queued call still waiting when the target is deleted is dropped by Qt.
  template <typename Fn>
  void operator()(Fn&& fn) const {
    const MutexLock lock(mutex_);
    if (target_ != nullptr) {
      QMetaObject::invokeMethod(target_, std::forward<Fn>(fn), Qt::QueuedConnection);
    }
  }

  // From the target's thread, before the target goes: waits for a post
  // under way, and makes every later one do nothing.
  void close() {
    const MutexLock lock(mutex_);
    target_ = nullptr;
  }

 private:
  mutable Mutex mutex_;
  QObject* target_ ABSL_GUARDED_BY(mutex_);
};

// A post to target, closed when the returned owner is destroyed (hold it as
// the target's member, last declared, so it is closed first).
class UiPostOwner {
 public:
  explicit UiPostOwner(QObject* target) : post_(std::make_shared<UiPost>(target)) {}
  ~UiPostOwner() { post_->close(); }
  UiPostOwner(const UiPostOwner&) = delete;
  UiPostOwner& operator=(const UiPostOwner&) = delete;
  const std::shared_ptr<UiPost>& get() const noexcept { return post_; }

 private:
  std::shared_ptr<UiPost> post_;
};

}  // namespace tarnlow::ui
