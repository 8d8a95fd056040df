// Where Tarnlow's own files live on this system.
#pragma once

#include <filesystem>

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

}  // namespace tarnlow
