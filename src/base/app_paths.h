// Where Tarnlow's own files live on this system.
#pragma once

#include <filesystem>
#include <string>

namespace tarnlow {

#if defined(__APPLE__)
inline constexpr bool kIsMacOS = true;
#else
inline constexpr bool kIsMacOS = false;
#endif

// The folder holding the running executable, symbolic links resolved. Falls
// back to the current working folder when the system cannot tell.
std::filesystem::path executable_dir();

// The user's home folder ($HOME, else the password database; %USERPROFILE%
// on Windows). Empty when none can be found.
std::filesystem::path home_dir();

#if !defined(_WIN32)
// The name of the effective user (the password database, else $USER); empty
// when none can be found. Safe from any thread.
std::string user_name();
#endif

// The folder holding Tarnlow's own data files (the "assets" folder among
// them). An installed Tarnlow keeps them in "../share/tarnlow" beside its
// bin folder, a bundled one next to the executable; Tarnlow counts as
// installed or bundled when that folder holds "assets". Otherwise (a
// development build) it is the current working folder.
std::filesystem::path resource_dir();

// relative joined to resource_dir(); whether it exists is not checked.
std::filesystem::path resource_path(const std::filesystem::path& relative);

// Whether this is an installed Tarnlow: its data files are in
// "../share/tarnlow" beside its bin folder (the package's layout); on
// Windows, it lies under Program Files or beside a "tarnlow-installed"
// file, which the installer puts there.
bool is_installed();

// Where an installed Tarnlow keeps its settings and its log, its own folder
// being no user's to write: $XDG_CONFIG_HOME/tarnlow and
// $XDG_STATE_HOME/tarnlow/logs on Linux, %APPDATA%\Tarnlow and
// %APPDATA%\Tarnlow\logs on Windows. Not created here.
std::filesystem::path user_config_dir();
std::filesystem::path user_log_dir();

// The folder for files Tarnlow can make again (the map's tiles): under
// $XDG_CACHE_HOME (else ~/.cache) on Linux, ~/Library/Caches on macOS,
// %LOCALAPPDATA% on Windows. Not created here.
std::filesystem::path user_cache_dir();

// The folder for the records Tarnlow keeps (the offload record): under
// $XDG_DATA_HOME (else ~/.local/share) on Linux, ~/Library/Application
// Support on macOS, %APPDATA% on Windows. Not created here.
std::filesystem::path user_data_dir();

// An XDG base folder: the variable's value when it is an absolute path,
// else fallback under the home folder (".config", ".local/state").
std::filesystem::path xdg_dir(const char* variable, const std::filesystem::path& fallback);

}  // namespace tarnlow
