#!/usr/bin/env bash
# Builds the Windows code (settings, platform services, the engine's file
# code and the console's interrupt handling) with the mingw-w64 cross
# compiler, so that code compiled only for Windows never breaks unseen.
# The libraries with no Windows package here (Exiv2, libharu, OpenSSL) are
# left out; the sources using them hold no Windows code.
set -euo pipefail
cd "$(dirname "$0")/.."

cxx=x86_64-w64-mingw32-g++-posix
out=build/windows-check
mkdir -p "$out"
flags=(-std=c++20 -O0 -Wall -Wextra -Wpedantic -Wshadow -Werror
       -DUNICODE -D_UNICODE -DNOMINMAX -DWIN32_LEAN_AND_MEAN
       -Isrc -idirafter /usr/include)
sources=(
  src/settings/activity_log.cpp src/settings/app_paths.cpp src/settings/app_paths_windows.cpp
  src/settings/file_io.cpp src/settings/file_io_windows.cpp src/settings/log.cpp
  src/settings/log_format.cpp src/settings/settings_manager.cpp src/settings/os_windows.cpp
  src/platform/platform_logic.cpp src/platform/platform_windows.cpp src/platform/process_windows.cpp
  src/engine/copy_job.cpp src/engine/job_result.cpp src/engine/job_settings.cpp src/engine/dated_folder.cpp src/engine/destination_index.cpp
  src/engine/file_walk.cpp src/engine/file_walk_windows.cpp src/engine/fingerprint.cpp src/engine/fingerprint_windows.cpp
  src/engine/media_types.cpp src/engine/monitor.cpp src/engine/safe_copy.cpp
  src/engine/safe_copy_windows.cpp
  src/app/interrupts_windows.cpp
)
export cxx out
export flags_text="${flags[*]}"
# One compiler per core; any failure fails the whole check.
printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -I{} sh -c \
  'exec "$cxx" $flags_text -c "$1" -o "$out/$(echo "$1" | tr / _).o"' _ {}
objects=()
for source in "${sources[@]}"; do objects+=("$out/$(echo "$source" | tr / _).o"); done
x86_64-w64-mingw32-ar rcs "$out/libtarnlow_windows.a" "${objects[@]}"
echo "windows-check: ${#sources[@]} sources compiled for Windows"
