// Console interrupts (Ctrl-C, SIGTERM as a service manager sends it, and
// SIGHUP when the terminal goes away).
#pragma once

#include <functional>

namespace tarnlow::app {

// Must run before any other thread starts. The first interrupt calls
// on_first (from a thread of its own); a second one ends the process at once.
void handle_interrupts(std::function<void()> on_first);

}  // namespace tarnlow::app
