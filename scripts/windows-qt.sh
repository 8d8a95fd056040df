#!/usr/bin/env bash
# Builds Qt 6 (Core, Gui, Widgets, Network, Test) for Windows
# (x86_64-w64-mingw32) from Debian's qt6-base source package, as DLLs, into
# a prefix cached on this machine:
#
#   /var/cache/tarnlow/windows-qt-<key>    (TARNLOW_WINDOWS_CACHE overrides
#                                           /var/cache/tarnlow)
#   /var/cache/tarnlow/windows-qt          a link to the newest prefix, the
#                                          default of the "windows-app" preset
#
# <key> hashes this script and windows-common.sh, the source package's
# version, the cross toolchain's and the host Qt's (its moc, rcc and uic
# generate code for the Windows build, so they must match the sources).
#
#   scripts/windows-qt.sh [--jobs N] [--print-prefix] [--force] [--keep-work]
#
# --print-prefix prints the prefix's path (after building it if needed) and
# nothing else on stdout; messages go to stderr. --force rebuilds a prefix
# that is up to date; --keep-work keeps the sources, build folder and logs
# (until the next run).
set -euo pipefail
# The whole script is read before it runs: a checkout that changes it
# during a build does not change what the running build does.
{

readonly host=x86_64-w64-mingw32
tool=windows-qt
script_path=$(readlink -f "${BASH_SOURCE[0]}")
readonly script_path
common_path=$(dirname "$script_path")/windows-common.sh
readonly common_path
cache_root=${TARNLOW_WINDOWS_CACHE:-/var/cache/tarnlow}
# shellcheck source=windows-common.sh
source "$common_path"

parse_arguments "$@"
check_cache_root
need_root_or_sudo

# The cross toolchain, and Debian's own Qt for the host tools.
host_qt_packages=(qt6-base-dev qt6-base-dev-tools)
install_missing g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev dpkg-dev cmake ninja-build perl \
  pkg-config ca-certificates "${host_qt_packages[@]}"

lock_cache windows-qt
private_apt

source_dsc qt6-base
key_input=$work/key-input
{
  echo "script $(sha256sum "$script_path" | cut -d' ' -f1)"
  echo "common $(sha256sum "$common_path" | cut -d' ' -f1)"
  for pkg in g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev "${host_qt_packages[@]}"; do
    echo "toolchain $pkg $(dpkg-query -W -f='${Version}' "$pkg")"
  done
  echo "source qt6-base ${dsc_of[qt6-base]} ${hash_of[qt6-base]}"
} >"$key_input"
key=$(sha256sum "$key_input" | cut -c1-16)
prefix=$cache_root/windows-qt-$key
stamp=$prefix/.complete

finish() {
  link_prefix windows-qt "$key"
  if ((print_prefix)); then echo "$prefix"; fi
}

if [[ -f "$stamp" && $force -eq 0 ]]; then
  say "up to date: $prefix"
  finish
  exit 0
fi

say "building $prefix (key $key; -j$jobs)"
rm -rf "$prefix"
mkdir -p "$prefix"
fetch_sources qt6-base
source=${dir_of[qt6-base]}
build=$work/build/qt6-base

host_qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev | sed 's/[+-].*//')
source_version=$(sed -n 's/^set(QT_REPO_MODULE_VERSION "\(.*\)")$/\1/p' "$source/.cmake.conf")
[[ "$source_version" == "$host_qt_version" ]] ||
  die "the host Qt is $host_qt_version, the sources $source_version: their moc and rcc would not match"

configure() {
  local options=(
    -G Ninja
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_SYSTEM_NAME=Windows
    -DCMAKE_SYSTEM_PROCESSOR=x86_64
    "-DCMAKE_C_COMPILER=$host-gcc-posix"
    "-DCMAKE_CXX_COMPILER=$host-g++-posix"
    "-DCMAKE_RC_COMPILER=$host-windres"
    "-DCMAKE_FIND_ROOT_PATH=/usr/$host"
    -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER
    -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY
    -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY
    -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY
    "-DCMAKE_INSTALL_PREFIX=$prefix"
    # The host's moc, rcc, uic and syncqt, from Debian's Qt of the same
    # version.
    -DQT_HOST_PATH=/usr
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    -DQT_QMAKE_TARGET_MKSPEC=win32-g++
    -DBUILD_SHARED_LIBS=ON
    -DQT_BUILD_EXAMPLES=OFF
    -DQT_BUILD_TESTS=OFF
    -DQT_BUILD_BENCHMARKS=OFF
    # The C++ runtime, libgcc and winpthread linked into each DLL, as
    # Tarnlow's programs link them: no mingw DLL to ship beside Qt's.
    # (Qt's static_runtime feature is for a static Qt only.)
    -DCMAKE_SHARED_LINKER_FLAGS=-static
    -DCMAKE_MODULE_LINKER_FLAGS=-static
    -DCMAKE_EXE_LINKER_FLAGS=-static
    # What the window does not use.
    -DFEATURE_opengl=OFF
    -DINPUT_opengl=no
    -DFEATURE_vulkan=OFF
    -DFEATURE_dbus=OFF
    -DFEATURE_sql=OFF
    -DFEATURE_printsupport=OFF
    -DFEATURE_xml=OFF
    -DFEATURE_concurrent=OFF
    # Debian's sources lack wintab, which tablet events need.
    -DFEATURE_tabletevent=OFF
    -DFEATURE_direct2d=OFF
    # 6.4 builds its DirectWrite font database only with Direct2D, yet the
    # platform plugin asks for it.
    -DFEATURE_directwrite3=OFF
    # Qt's own copies: there are no mingw builds of them here.
    -DFEATURE_system_zlib=OFF
    -DFEATURE_system_png=OFF
    -DFEATURE_system_jpeg=OFF
    -DFEATURE_system_pcre2=OFF
    -DFEATURE_system_freetype=OFF
    -DFEATURE_system_harfbuzz=OFF
    -DFEATURE_system_doubleconversion=OFF
    # Windows' own TLS.
    -DFEATURE_openssl=OFF
    -DFEATURE_schannel=ON
  )
  step qt cmake -S "$source" -B "$build" "${options[@]}"
}
build_qt() {
  step qt cmake --build "$build" -j "$jobs"
}
install_qt() {
  step qt cmake --install "$build"
}

total_start=$SECONDS
timed configure configure
timed build build_qt
timed install install_qt
[[ -f "$prefix/bin/Qt6Widgets.dll" && -f "$prefix/plugins/platforms/qwindows.dll" ]] ||
  die "the install holds no Qt6Widgets.dll or qwindows.dll (log: $work/logs/qt.log)"

cp "$key_input" "$prefix/sources.txt"
write_seconds "$total_start" >"$prefix/build-seconds.txt"
date -u +%FT%TZ >"$stamp"
say "built $prefix in $((SECONDS - total_start)) s ($(du -sh "$prefix" | cut -f1))"
finish
exit 0
}
