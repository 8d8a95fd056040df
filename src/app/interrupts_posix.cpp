#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "app/interrupts.h"

namespace tarnlow::app {

void handle_interrupts(std::function<void()> on_first) {
  // Blocked here, the signals stay blocked in every thread started later and
  // reach only the waiting thread, where any code may run.
  static sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // A closed terminal or a logged-out session: stop the same way, so that a
  // copy under way is ended cleanly rather than left half-written.
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([on_first = std::move(on_first)] {
    int received = 0;
    sigwait(&signals, &received);
    on_first();
    sigwait(&signals, &received);
    _exit(128 + received);
  }).detach();
}

}  // namespace tarnlow::app
