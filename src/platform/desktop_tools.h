// Handing a path or a sound to the desktop's own tools (Unix systems).
#pragma once

#include <string>
#include <vector>

namespace tarnlow::platform {

// Runs tool with the path (open, xdg-open) and waits; its exit code is not
// looked at. A tool that cannot start is logged as "Failed to open {path}: {e}".
void open_with(const std::string& tool, const std::string& path);

// Tries each player command in turn until one plays; when none does, logs
// "Failed to play sound: {e}" at DEBUG.
void play_with(const std::vector<std::vector<std::string>>& players);

}  // namespace tarnlow::platform
