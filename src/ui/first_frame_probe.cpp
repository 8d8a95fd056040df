/*
 * Watches a window through an event filter and, at its first paint event, queues the report and
 * the quit for a later turn of the event loop.
 */
#include "ui/first_frame_probe.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QWidget>

#include <chrono>
#include <cstdio>

namespace tarnlow::ui {
namespace {

class FirstFrameProbe : public QObject {
 public:
  explicit FirstFrameProbe(QWidget* window) : QObject(window) { window->installEventFilter(this); }

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && !seen_) {
      seen_ = true;
      // Queued: it runs once this paint and its flush to the screen are done.
      QMetaObject::invokeMethod(
          this,
          [] {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            std::printf("first-frame-ns %lld\n",
                        static_cast<long long>(std::chrono::nanoseconds(now).count()));
            std::fflush(stdout);
            QCoreApplication::quit();
          },
          Qt::QueuedConnection);
    }
    // False passes the event on; true would keep the window from painting.
    return false;
  }

 private:
  bool seen_ = false;
};

}  // namespace

// The window is the parent and deletes the probe, so the pointer is not kept.
void probe_first_frame(QWidget* window) { new FirstFrameProbe(window); }

}  // namespace tarnlow::ui
