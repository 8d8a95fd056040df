// The login item of Windows and macOS, apart from the system calls, so that
// both build and are tested on every system.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform_utils.h"

namespace tarnlow::platform {

// --- macOS -----------------------------------------------------------------

inline constexpr const char* kLaunchAgentName = "com.orvane.tarnlow.plist";

// The LaunchAgent property list (PLIST 1.0) that starts executable_path at
// login, the path written as XML character data.
std::string launch_agent_plist(const std::string& executable_path);

// manage_startup on macOS, for the user whose home folder is home: the
// property list in home/Library/LaunchAgents.
StartupResult mac_manage_startup(bool enable, const std::optional<std::string>& executable_path,
                                 const std::filesystem::path& home);

// --- Windows ---------------------------------------------------------------

// The PowerShell command that writes the Startup shortcut; every path is a
// single-quoted literal.
std::string windows_shortcut_script(const std::string& shortcut, const std::string& target,
                                    const std::string& working_folder);

// Runs a program with arguments; false with *error when it cannot start,
// else true with *exit_code.
using RunTool =
    std::function<bool(const std::vector<std::string>& argv, int* exit_code, std::string* error)>;

// manage_startup on Windows: the shortcut "Tarnlow.lnk" in the Startup
// folder under appdata (the APPDATA variable; none when it is not set),
// written by PowerShell through run.
StartupResult windows_manage_startup(bool enable, const std::optional<std::string>& executable_path,
                                     const std::optional<std::filesystem::path>& appdata,
                                     const RunTool& run);

// Removes a login item file: "Removed from startup", "Startup not active",
// or "Failed to remove startup: {error}".
StartupResult remove_login_item(const std::filesystem::path& file);

}  // namespace tarnlow::platform
