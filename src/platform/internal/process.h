// Running the system's tools: arguments go to the process as an array and
// never through a shell, so no argument can change what runs.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tarnlow::platform {

struct ProcessResult {
  int exit_code = -1;
  std::string out;  // standard output, as text
  std::string err;  // standard error, as text
};

struct ProcessOptions {
  std::string input;  // written to the tool's standard input, which is then closed
  // The tool is killed after this long and the run counts as failed; none
  // waits for as long as the tool takes.
  std::optional<std::chrono::milliseconds> timeout;
};

// Runs argv[0] (looked up on PATH) with the rest as its arguments, captures
// both outputs and waits for the end. Returns false, with *error set, when the
// tool cannot be started or was killed by the timeout; true otherwise,
// whatever its exit code.
bool run_process(const std::vector<std::string>& argv, const ProcessOptions& options,
                 ProcessResult* result, std::string* error);

// Starts argv[0] (looked up on PATH) in a session of its own, with the
// standard streams on the null device, and returns at once without waiting
// for it (its end is collected in the background). False, with *error set,
// when it cannot be started.
bool start_detached(const std::vector<std::string>& argv, std::string* error);

// Whether a program of that name is on PATH.
bool find_program(const std::string& name);

}  // namespace tarnlow::platform
