/*
 * Starts desktop programs without keeping the caller waiting: open_with() launches one detached,
 * while play_with() runs its players one after another on a detached thread, which logs only when
 * none succeeded.
 */
#include "platform/internal/desktop_tools.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "log/log.h"
#include "platform/internal/process.h"

namespace tarnlow::platform {

void open_with(const std::string& tool, const std::string& path) {
  std::string error;
  if (!start_detached({tool, path}, &error)) {
    log::platform().error("Failed to open {}: {}", path, error);
  }
}

void play_with(std::vector<std::vector<std::string>> players) {
  // The players are moved into the closure, since the detached thread may outlive this call.
  auto play = [players = std::move(players)] {
    std::string failures;
    for (const auto& player : players) {
      ProcessResult result;
      std::string error;
      if (run_process(player, {.input = {}, .timeout = std::chrono::seconds(30)}, &result,
                      &error) &&
          result.exit_code == 0) {
        return;
      }
      if (!failures.empty()) failures += "; ";
      // Without an error text the exit code tells the reason, as in "paplay exited with 1".
      failures +=
          error.empty() ? player[0] + " exited with " + std::to_string(result.exit_code) : error;
    }
    log::platform().debug("Failed to play sound: {}", failures);
  };
  // std::thread throws when the system cannot start one; caught here, that costs the sound and not
  // the caller.
  try {
    std::thread(std::move(play)).detach();
  } catch (const std::system_error& e) {
    log::platform().debug("Failed to play sound: {}", e.what());
  }
}

void play_desktop_sound() {
  static constexpr const char* kSound = "/usr/share/sounds/freedesktop/stereo/complete.oga";
  play_with({{"canberra-gtk-play", "--id=complete"}, {"paplay", kSound}, {"pw-play", kSound}});
}

}  // namespace tarnlow::platform
