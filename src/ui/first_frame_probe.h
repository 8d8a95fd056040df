// For the start-up benchmark: when a window has painted its first frame,
// one line "first-frame-ns {n}" goes to standard output (n: the monotonic
// clock, as steady_clock and Python's time.monotonic_ns read it) and the
// program quits. The benchmark starts the program and reads the line.
#pragma once

class QWidget;

namespace tarnlow::ui {

void probe_first_frame(QWidget* window);

}  // namespace tarnlow::ui
