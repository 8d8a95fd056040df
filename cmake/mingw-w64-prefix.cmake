# The real Windows build (x86_64-w64-mingw32), linked static against the
# libraries that scripts/windows-deps.sh cross-builds into its prefix. Its
# programs run under Wine through scripts/wine-run.sh, so CTest and
# gtest_discover_tests run the tests with no change to them.
#
# The prefix: -DTARNLOW_WINDOWS_DEPS=DIR, else the environment's
# TARNLOW_WINDOWS_DEPS, else the one the script last built or checked.
# The window's Qt (scripts/windows-qt.sh): -DTARNLOW_WINDOWS_QT=DIR (the
# "windows-app" preset gives the script's link); without it, no Qt is found.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
# The posix-thread flavour: std::thread and std::mutex need it.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT TARNLOW_WINDOWS_DEPS)
  if(DEFINED ENV{TARNLOW_WINDOWS_DEPS} AND NOT "$ENV{TARNLOW_WINDOWS_DEPS}" STREQUAL "")
    set(TARNLOW_WINDOWS_DEPS "$ENV{TARNLOW_WINDOWS_DEPS}")
  else()
    set(TARNLOW_WINDOWS_DEPS /var/cache/tarnlow/windows-deps)
  endif()
endif()
# The link's target, so that a later run of the script with another key
# leaves this build on the prefix it was configured with.
file(REAL_PATH "${TARNLOW_WINDOWS_DEPS}" TARNLOW_WINDOWS_DEPS)
if(NOT EXISTS "${TARNLOW_WINDOWS_DEPS}/.complete")
  message(FATAL_ERROR "No Windows libraries at ${TARNLOW_WINDOWS_DEPS}: run scripts/windows-deps.sh "
                      "first, or give -DTARNLOW_WINDOWS_DEPS=DIR.")
endif()
set(TARNLOW_WINDOWS_DEPS "${TARNLOW_WINDOWS_DEPS}" CACHE PATH "Prefix of the static Windows libraries")
# try_compile projects read the toolchain file again and need the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARNLOW_WINDOWS_DEPS)

if(TARNLOW_WINDOWS_QT)
  file(REAL_PATH "${TARNLOW_WINDOWS_QT}" TARNLOW_WINDOWS_QT)
  if(NOT EXISTS "${TARNLOW_WINDOWS_QT}/.complete")
    message(FATAL_ERROR "No Windows Qt at ${TARNLOW_WINDOWS_QT}: run scripts/windows-qt.sh first, "
                        "or give -DTARNLOW_WINDOWS_QT=DIR.")
  endif()
  set(TARNLOW_WINDOWS_QT "${TARNLOW_WINDOWS_QT}" CACHE PATH "Prefix of the Windows Qt (DLLs)")
  list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARNLOW_WINDOWS_QT)
  # moc, rcc and uic are the build machine's, from Debian's Qt of the same
  # version (scripts/windows-qt.sh checks that it is).
  set(QT_HOST_PATH /usr)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
endif()

# Libraries and headers from the prefixes and mingw's own runtime only:
# never the build machine's.
set(CMAKE_FIND_ROOT_PATH "${TARNLOW_WINDOWS_DEPS}" ${TARNLOW_WINDOWS_QT} /usr/x86_64-w64-mingw32)
set(CMAKE_PREFIX_PATH "${TARNLOW_WINDOWS_DEPS}" ${TARNLOW_WINDOWS_QT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${TARNLOW_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(OPENSSL_ROOT_DIR "${TARNLOW_WINDOWS_DEPS}")
set(OPENSSL_USE_STATIC_LIBS TRUE)

# Everything static, the C++ runtime and winpthread too: the programs run
# from their build folder, under Wine or on Windows, with no DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

get_filename_component(tarnlow_wine_run "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${tarnlow_wine_run}")
