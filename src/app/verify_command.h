// "tarnlow-console verify FOLDER": a destination read again against its
// ASC MHL history and the offload record; each missing, changed or
// unrecorded file printed.
#pragma once

namespace tarnlow::app {

// argv: the program's, as UTF-8 texts, "verify" first. The exit code: 0 when every file
// matches, 1 when some do not (or the history has a fault), 2 when there is
// nothing to check (no such folder, no history, wrong arguments).
int run_verify(int argc, char** argv);

}  // namespace tarnlow::app
