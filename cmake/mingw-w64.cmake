# Cross-compiling the Windows code with mingw-w64 to check that it builds.
# Nothing is linked: the build machine's header and config packages (JSON,
# fmt, spdlog, Abseil) serve for compiling, and sources that need a library
# with no Windows package here are left out (TARNLOW_WINDOWS_CHECK).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 /usr)
# The config packages of the build machine live under its multiarch folder.
set(CMAKE_PREFIX_PATH /usr/lib/x86_64-linux-gnu/cmake)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
# The build machine's headers come after mingw's own, never before them.
set(CMAKE_CXX_FLAGS_INIT "-idirafter /usr/include")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
