// Handing a path or a sound to the desktop's own tools (Unix systems).
// Neither call waits for the tool: both return at once.
#pragma once

#include <string>
#include <vector>

namespace tarnlow::platform {

// Starts tool with the path (open, xdg-open) detached; its exit code is not
// looked at. A tool that cannot start is logged as "Failed to open {path}: {e}".
void open_with(const std::string& tool, const std::string& path);

// On a thread of its own, tries each player command in turn until one plays;
// when none does, logs "Failed to play sound: {e}" at DEBUG.
void play_with(std::vector<std::vector<std::string>> players);

// The freedesktop "complete" sound, through whichever player the desktop has.
void play_desktop_sound();

}  // namespace tarnlow::platform
