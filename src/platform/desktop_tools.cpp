/*
 * Runs desktop tools through run_process() and waits for each: one opens a path, the other goes
 * down a list of players until one exits with 0.
 */
#include "platform/desktop_tools.h"

#include <chrono>

#include "platform/process.h"
#include "settings/log.h"

namespace tarnlow::platform {

void open_with(const std::string& tool, const std::string& path) {
  ProcessResult result;
  std::string error;
  if (!run_process({tool, path}, {}, &result, &error)) {
    log::platform().error("Failed to open {}: {}", path, error);
  }
}

void play_with(const std::vector<std::vector<std::string>>& players) {
  std::string failures;
  for (const auto& player : players) {
    ProcessResult result;
    std::string error;
    if (run_process(player, {.input = {}, .timeout = std::chrono::seconds(30)}, &result, &error) &&
        result.exit_code == 0) {
      return;
    }
    if (!failures.empty()) failures += "; ";
    // An empty error means that the player ran but exited with another code, so the code is
    // reported instead.
    failures +=
        error.empty() ? player[0] + " exited with " + std::to_string(result.exit_code) : error;
  }
  log::platform().debug("Failed to play sound: {}", failures);
}

}  // namespace tarnlow::platform
