/*
 * Holds the handler in a process-wide pointer, set before registration because Windows calls the
 * console routine on a separate thread.
 */
#include <windows.h>

#include <atomic>

#include "app/interrupts.h"

namespace tarnlow::app {
namespace {

std::function<void()>* first_handler = nullptr;
std::atomic<int> interrupts{0};

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  // The count before this event decides: 0 runs the handler, 1 or more exits.
  if (interrupts++ > 0) ExitProcess(130);
  (*first_handler)();
  return TRUE;
}

}  // namespace

void handle_interrupts(std::function<void()> on_first) {
  first_handler = new std::function<void()>(std::move(on_first));  // lives for the process
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace tarnlow::app
