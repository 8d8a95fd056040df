#!/usr/bin/env bash
# Builds the libraries Tarnlow links for Windows (x86_64-w64-mingw32), static,
# from Debian's source packages, into a prefix cached on this machine:
#
#   /var/cache/tarnlow/windows-deps-<key>    (TARNLOW_WINDOWS_CACHE overrides
#                                             /var/cache/tarnlow)
#   /var/cache/tarnlow/windows-deps          a link to the newest prefix, the
#                                            default of the "windows" preset
#
# <key> hashes this script, the source packages' versions and the cross
# toolchain's, so a prefix is reused until one of them changes. The
# machine's apt configuration is left as it is: the source lists live in a
# private folder of their own, built from the machine's own deb entries.
#
#   scripts/windows-deps.sh [--jobs N] [--print-prefix] [--force] [--keep-work]
#
# --print-prefix prints the prefix's path (after building it if needed) and
# nothing else on stdout; messages go to stderr. --force rebuilds a prefix
# that is up to date; --keep-work keeps the sources, build folders and logs
# (until the next run).
set -euo pipefail
# The whole script is read before it runs: a checkout that changes it
# during a build does not change what the running build does.
{

readonly host=x86_64-w64-mingw32
script_path=$(readlink -f "${BASH_SOURCE[0]}")
readonly script_path
cache_root=${TARNLOW_WINDOWS_CACHE:-/var/cache/tarnlow}
jobs=$(nproc)
print_prefix=0
force=0
keep_work=0

say() { echo "windows-deps: $*" >&2; }
die() {
  echo "windows-deps: error: $*" >&2
  exit 1
}

while (($#)); do
  case "$1" in
    --jobs)
      (($# >= 2)) || die "--jobs needs a number"
      [[ "$2" =~ ^[1-9][0-9]*$ ]] || die "--jobs needs a positive number, not '$2'"
      jobs=$2
      shift 2
      ;;
    --print-prefix)
      print_prefix=1
      shift
      ;;
    --force)
      force=1
      shift
      ;;
    --keep-work)
      keep_work=1
      shift
      ;;
    -h | --help)
      sed -n '2,20p' "$script_path" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *) die "unknown argument '$1' (see --help)" ;;
  esac
done
# The prefix is written into pkg-config and CMake files, which take no
# spaces or quotes in a path.
[[ "$cache_root" =~ ^/[A-Za-z0-9._/+-]*$ ]] ||
  die "TARNLOW_WINDOWS_CACHE must be an absolute path of letters, digits and . _ / + -, not '$cache_root'"

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || die "need root or sudo (packages, $cache_root)"
  sudo=(sudo)
fi

# --- Debian packages: the cross toolchain, Wine, NSIS and the build tools ---
packages=(
  g++-mingw-w64-x86-64-posix
  libz-mingw-w64-dev
  wine64
  nsis
  dpkg-dev
  cmake
  ninja-build
  make
  perl
  pkg-config
  tcl
  ca-certificates
)
missing=()
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
if ((${#missing[@]})); then
  say "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# --- The cache folder and its lock ---
if [[ ! -d "$cache_root" || ! -w "$cache_root" ]]; then
  "${sudo[@]}" install -d -m 0755 -o "$(id -u)" -g "$(id -g)" "$cache_root"
fi
exec 9>"$cache_root/windows-deps.lock"
if ! flock -n 9; then
  say "waiting for another run (lock $cache_root/windows-deps.lock)"
  flock 9
fi

# What a run that was stopped left behind: work folders, and prefixes never
# finished. Holding the lock, no other run is using them.
for old in "$cache_root"/windows-deps-work.* "$cache_root"/windows-deps-*/; do
  old=${old%/}
  [[ -e "$old" ]] || continue
  if [[ "$old" == */windows-deps-work.* || ! -f "$old/.complete" ]]; then
    say "removing the unfinished $old"
    rm -rf "$old"
  fi
done

work=$(mktemp -d "$cache_root/windows-deps-work.XXXXXX")
cleanup() {
  if ((keep_work)); then
    say "work folder kept: $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

# --- A private apt configuration for the source packages ---
# The deb entries of the machine's own lists, as deb-src entries.
apt_dir=$work/apt
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
src_list=$apt_dir/sources.list.d/tarnlow-src.sources
: >"$src_list"
deb822_to_src() {
  # Each stanza whose Types include deb becomes a deb-src stanza with the
  # same URIs, suites, components and key.
  awk '
    function flush() {
      if (is_deb && uris != "" && suites != "") {
        print "Types: deb-src"
        print "URIs: " uris
        print "Suites: " suites
        if (comps != "") print "Components: " comps
        if (signed != "") print "Signed-By: " signed
        print ""
      }
      is_deb = 0; uris = ""; suites = ""; comps = ""; signed = ""; enabled = 1
    }
    BEGIN { flush() }
    /^#/ { next }
    /^[ \t]*$/ { flush(); next }
    /^[ \t]/ {
      # A continuation line: more URIs or suites; an inline key is dropped
      # (apt then checks against its trusted keyrings).
      if (field == "uris" || field == "suites" || field == "components") {
        value = $0; sub(/^[ \t]+/, "", value)
        if (field == "uris") uris = uris " " value
        else if (field == "suites") suites = suites " " value
        else comps = comps " " value
      } else if (field == "signed-by") signed = ""
      next
    }
    {
      line = $0
      field = tolower(line); sub(/:.*/, "", field)
      value = line; sub(/^[^:]*:[ \t]*/, "", value)
      if (field == "types") { n = split(value, t, /[ \t]+/); for (i = 1; i <= n; i++) if (t[i] == "deb") is_deb = 1 }
      else if (field == "uris") uris = value
      else if (field == "suites") suites = value
      else if (field == "components") comps = value
      else if (field == "signed-by" && value !~ /^[ \t]*$/ && value !~ /-----/) signed = value
      else if (field == "enabled" && tolower(value) == "no") is_deb = 0
    }
    END { flush() }
  ' "$1"
}
list_to_src() {
  # One-line entries: "deb [options] URI suite components...".
  awk '
    /^[ \t]*deb[ \t]/ {
      line = $0
      sub(/^[ \t]*deb[ \t]+/, "", line)
      options = ""
      if (line ~ /^\[/) { options = line; sub(/\].*/, "]", options); sub(/^\[[^]]*\][ \t]*/, "", line) }
      sub(/[ \t]*#.*/, "", line)
      print "deb-src " (options != "" ? options " " : "") line
    }
  ' "$1"
}
shopt -s nullglob
for file in /etc/apt/sources.list.d/*.sources; do
  deb822_to_src "$file" >>"$src_list"
done
one_line=$apt_dir/sources.list.d/tarnlow-src.list
: >"$one_line"
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [[ -f "$file" ]] && list_to_src "$file" >>"$one_line"
done
shopt -u nullglob
entries=$(($(grep -c '^Types: deb-src' "$src_list" || true) + $(grep -c '^deb-src' "$one_line" || true)))
((entries > 0)) || die "no deb entries in /etc/apt/sources.list or /etc/apt/sources.list.d: nowhere to fetch source packages from"

apt_options=(
  -o "Dir::Etc::SourceList=/dev/null"
  -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "Dir::Cache::pkgcache="
  -o "APT::Sandbox::User=root"
)
say "reading the source package lists (${entries} entries)"
apt-get "${apt_options[@]}" -qq update >&2 || die "apt-get update of the source lists failed"

# --- The source packages and the cache key ---
# Each library Tarnlow links, by its Debian source package (zlib comes
# from libz-mingw-w64-dev).
sources=(
  nlohmann-json3
  fmtlib
  spdlog
  abseil
  openssl
  expat
  exiv2
  libpng1.6
  libharu
  sqlite3
  libxml2
  xxhash
  libarchive
  curl
  googletest
)
declare -A dsc_of=()
key_input=$work/key-input
{
  echo "script $(sha256sum "$script_path" | cut -d' ' -f1)"
  for pkg in g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libz-mingw-w64-dev; do
    echo "toolchain $pkg $(dpkg-query -W -f='${Version}' "$pkg")"
  done
} >"$key_input"
for src in "${sources[@]}"; do
  uris=$(cd "$work" && apt-get "${apt_options[@]}" source --print-uris -qq "$src" 2>"$work/uris.err") ||
    die "no source package '$src' in the lists: $(tr '\n' ' ' <"$work/uris.err")"
  dsc_line=$(grep -E "^'[^']+\.dsc' " <<<"$uris" | head -n 1 || true)
  [[ -n "$dsc_line" ]] || die "apt names no .dsc for source package '$src'"
  read -r _ dsc _ hash <<<"$dsc_line"
  dsc_of[$src]=$dsc
  echo "source $src $dsc $hash" >>"$key_input"
done
key=$(sha256sum "$key_input" | cut -c1-16)
prefix=$cache_root/windows-deps-$key
stamp=$prefix/.complete

finish() {
  ln -sfn "windows-deps-$key" "$cache_root/windows-deps.new"
  mv -T "$cache_root/windows-deps.new" "$cache_root/windows-deps"
  if ((print_prefix)); then echo "$prefix"; fi
}

if [[ -f "$stamp" && $force -eq 0 ]]; then
  say "up to date: $prefix"
  finish
  exit 0
fi

say "building $prefix (key $key; -j$jobs)"
rm -rf "$prefix"
mkdir -p "$prefix"/{lib/pkgconfig,include,bin}
cp "$key_input" "$prefix/sources.txt"
src_root=$work/src
mkdir -p "$src_root" "$work/downloads"
(cd "$work/downloads" && apt-get "${apt_options[@]}" source --download-only -qq "${sources[@]}" >&2) ||
  die "fetching the source packages failed"
declare -A dir_of=()
# apt has checked every file against the signed source lists; dpkg-source
# would only look for a Debian keyring to check the .dsc again.
for src in "${sources[@]}"; do
  dpkg-source -x --no-check "$work/downloads/${dsc_of[$src]}" "$src_root/$src" >/dev/null ||
    die "unpacking ${dsc_of[$src]} failed"
  dir_of[$src]=$src_root/$src
done

log_dir=$work/logs
mkdir -p "$log_dir"
# Runs one build step with its output in a log, shown only when it fails.
step() {
  local name=$1
  shift
  if ! "$@" >>"$log_dir/$name.log" 2>&1; then
    tail -n 40 "$log_dir/$name.log" >&2
    die "$name: '$*' failed (log above)"
  fi
}
declare -A seconds=()
timed() {
  local name=$1 start=$SECONDS
  shift
  say "$name"
  "$@"
  seconds[$name]=$((SECONDS - start))
}

export PATH
cc=$host-gcc-posix
cxx=$host-g++-posix
sysroot=/usr/$host

cmake_common=(
  -G Ninja
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_SYSTEM_NAME=Windows
  -DCMAKE_SYSTEM_PROCESSOR=x86_64
  "-DCMAKE_C_COMPILER=$cc"
  "-DCMAKE_CXX_COMPILER=$cxx"
  "-DCMAKE_RC_COMPILER=$host-windres"
  "-DCMAKE_FIND_ROOT_PATH=$prefix;$sysroot"
  -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER
  -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY
  -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY
  -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY
  "-DCMAKE_PREFIX_PATH=$prefix"
  "-DCMAKE_INSTALL_PREFIX=$prefix"
  -DCMAKE_INSTALL_LIBDIR=lib
  -DBUILD_SHARED_LIBS=OFF
  -DBUILD_TESTING=OFF
  -DCMAKE_POSITION_INDEPENDENT_CODE=OFF
  "-DZLIB_LIBRARY=$prefix/lib/libz.a"
  "-DZLIB_INCLUDE_DIR=$prefix/include"
)
# Configures, builds and installs one CMake project.
cmake_project() {
  local name=$1 source=$2
  shift 2
  local build=$work/build/$name
  step "$name" env PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" \
    cmake -S "$source" -B "$build" "${cmake_common[@]}" "$@"
  step "$name" cmake --build "$build" -j "$jobs"
  step "$name" cmake --install "$build"
}

# A pkg-config file for a library built or copied here without one:
# write_pc NAME DESCRIPTION VERSION LIBRARY
write_pc() {
  cat >"$prefix/lib/pkgconfig/$1.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: $1
Description: $2
Version: $3
Libs: -L\${libdir} -l$4
Cflags: -I\${includedir}
EOF
}

# --- zlib: Debian's own mingw build, copied so the prefix stands alone ---
build_zlib() {
  cp "$sysroot/lib/libz.a" "$prefix/lib/"
  cp "$sysroot/include/zlib.h" "$sysroot/include/zconf.h" "$prefix/include/"
  write_pc zlib "zlib compression library" \
    "$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev | sed 's/[+-].*//')" z
}

build_json() {
  cmake_project json "${dir_of[nlohmann-json3]}" -DJSON_BuildTests=OFF -DJSON_Install=ON
}

build_fmt() {
  cmake_project fmt "${dir_of[fmtlib]}" -DFMT_TEST=OFF -DFMT_DOC=OFF
}

build_spdlog() {
  # As Debian builds it: compiled, with the external fmt.
  cmake_project spdlog "${dir_of[spdlog]}" -DSPDLOG_FMT_EXTERNAL=ON -DSPDLOG_BUILD_SHARED=OFF \
    -DSPDLOG_BUILD_EXAMPLE=OFF -DSPDLOG_BUILD_TESTS=OFF -DSPDLOG_BUILD_BENCH=OFF -DSPDLOG_INSTALL=ON
}

build_abseil() {
  # C++17 as Debian builds it: its types are then std's (std::string_view
  # and the like), whatever standard Tarnlow compiles with.
  cmake_project abseil "${dir_of[abseil]}" -DCMAKE_CXX_STANDARD=17 -DABSL_PROPAGATE_CXX_STD=ON \
    -DABSL_BUILD_TESTING=OFF -DABSL_ENABLE_INSTALL=ON
}

build_openssl() {
  local source=${dir_of[openssl]}
  (
    cd "$source"
    step openssl ./Configure mingw64 no-shared no-tests no-module "--cross-compile-prefix=$host-" \
      "--prefix=$prefix" --libdir=lib "--openssldir=$prefix/ssl"
    # The posix-thread compilers are the ones Tarnlow uses.
    step openssl make -j "$jobs" CC="$cc" CXX="$cxx" build_libs
    step openssl make CC="$cc" CXX="$cxx" install_dev
  )
}

build_expat() {
  local source=${dir_of[expat]}
  [[ -f "$source/expat/CMakeLists.txt" ]] && source=$source/expat
  # Debian's patches test "#if XML_DTD == 1"; the CMake header defines the
  # macros empty.
  sed -i -e 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' \
    -e 's/^#cmakedefine XML_NS$/#cmakedefine XML_NS 1/' "$source/expat_config.h.cmake"
  cmake_project expat "$source" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF \
    -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_FUZZERS=OFF
}

build_exiv2() {
  # BMFF and video as Debian builds it: a HEIC's GPS is in its BMFF boxes.
  cmake_project exiv2 "${dir_of[exiv2]}" -DEXIV2_ENABLE_BMFF=ON -DEXIV2_ENABLE_VIDEO=ON \
    -DEXIV2_ENABLE_XMP=ON -DEXIV2_ENABLE_PNG=ON -DEXIV2_ENABLE_NLS=OFF -DEXIV2_ENABLE_WEBREADY=OFF \
    -DEXIV2_ENABLE_CURL=OFF -DEXIV2_ENABLE_PRINTUCS2=ON -DEXIV2_BUILD_SAMPLES=OFF \
    -DEXIV2_BUILD_EXIV2_COMMAND=OFF -DEXIV2_BUILD_UNIT_TESTS=OFF -DEXIV2_BUILD_DOC=OFF \
    -DEXIV2_ENABLE_DYNAMIC_RUNTIME=OFF -DCMAKE_C_FLAGS=-DXML_STATIC -DCMAKE_CXX_FLAGS=-DXML_STATIC
  # A static link needs what exiv2 itself links: its .pc says none of it.
  sed -i -e 's/^Libs: .*/& -lexiv2-xmp -lexpat -lz -lpsapi -lws2_32/' "$prefix/lib/pkgconfig/exiv2.pc"
}

build_png() {
  cmake_project png "${dir_of[libpng1.6]}" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF -DPNG_BUILD_ZLIB=OFF
}

build_haru() {
  cmake_project haru "${dir_of[libharu]}" -DLIBHPDF_SHARED=OFF -DLIBHPDF_STATIC=ON \
    -DLIBHPDF_EXAMPLES=OFF -DDEVPAK=OFF "-DPNG_PNG_INCLUDE_DIR=$prefix/include" \
    "-DPNG_LIBRARY=$prefix/lib/libpng16.a"
}

build_sqlite() {
  # The amalgamation is made on this machine (it needs tclsh), then compiled
  # for Windows with the options Debian builds SQLite with.
  local source=${dir_of[sqlite3]} build=$work/build/sqlite
  mkdir -p "$build"
  (cd "$build" && step sqlite "$source/configure" --disable-shared && step sqlite make -j "$jobs" sqlite3.c)
  local flags=(
    -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_FTS3
    -DSQLITE_ENABLE_FTS3_PARENTHESIS -DSQLITE_ENABLE_FTS4 -DSQLITE_ENABLE_FTS5
    -DSQLITE_ENABLE_RTREE -DSQLITE_ENABLE_DBSTAT_VTAB -DSQLITE_SECURE_DELETE
    -DSQLITE_ENABLE_UNLOCK_NOTIFY -DSQLITE_MAX_VARIABLE_NUMBER=250000 -DSQLITE_ENABLE_MATH_FUNCTIONS
  )
  step sqlite "$cc" "${flags[@]}" -c "$build/sqlite3.c" -o "$build/sqlite3.o"
  step sqlite "$host-ar" rcs "$prefix/lib/libsqlite3.a" "$build/sqlite3.o"
  cp "$build/sqlite3.h" "$build/sqlite3ext.h" "$prefix/include/"
  local version
  version=$(sed -n 's/^#define SQLITE_VERSION *"\(.*\)"/\1/p' "$build/sqlite3.h")
  write_pc sqlite3 "SQL database engine" "$version" sqlite3
}

build_libxml2() {
  cmake_project libxml2 "${dir_of[libxml2]}" -DLIBXML2_WITH_ICONV=OFF -DLIBXML2_WITH_ICU=OFF \
    -DLIBXML2_WITH_LZMA=OFF -DLIBXML2_WITH_ZLIB=OFF -DLIBXML2_WITH_PYTHON=OFF \
    -DLIBXML2_WITH_TESTS=OFF -DLIBXML2_WITH_PROGRAMS=OFF -DLIBXML2_WITH_HTTP=OFF \
    -DLIBXML2_WITH_FTP=OFF -DLIBXML2_WITH_THREADS=ON
}

build_xxhash() {
  cmake_project xxhash "${dir_of[xxhash]}/cmake_unofficial" -DXXHASH_BUILD_XXHSUM=OFF
}

build_libarchive() {
  # Zip is what update archives are; the library alone, without its tools
  # (so no regex library) or the codecs and crypto libraries Tarnlow never
  # reads with.
  cmake_project libarchive "${dir_of[libarchive]}" -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF \
    -DENABLE_NETTLE=OFF -DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_LZMA=OFF \
    -DENABLE_ZSTD=OFF -DENABLE_BZip2=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF \
    -DENABLE_PCREPOSIX=OFF -DENABLE_LIBGCC=OFF -DPOSIX_REGEX_LIB=NONE -DENABLE_ICONV=OFF \
    -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_TEST=OFF -DENABLE_ACL=OFF \
    -DENABLE_XATTR=OFF -DENABLE_WERROR=OFF -DENABLE_ZLIB=ON \
    -DZLIB_WINAPI=OFF "-DZLIB_WINAPI_WITH_LIB=$prefix/lib/libz.a"
  # ZLIB_WINAPI: its check runs a program, which a cross build cannot (and
  # CMake 3.25 crashes trying); Debian's mingw zlib is built without it.
}

build_curl() {
  # Windows' own TLS (Schannel) and its certificate store.
  cmake_project curl "${dir_of[curl]}" -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
    -DBUILD_CURL_EXE=OFF -DHTTP_ONLY=ON -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF \
    -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_ZLIB=ON -DENABLE_MANUAL=OFF \
    -DCURL_DISABLE_LDAP=ON -DENABLE_UNIX_SOCKETS=OFF -DCURL_CA_PATH=none -DCURL_CA_BUNDLE=none
}

build_gtest() {
  cmake_project googletest "${dir_of[googletest]}" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

total_start=$SECONDS
timed zlib build_zlib
timed json build_json
timed fmt build_fmt
timed spdlog build_spdlog
timed abseil build_abseil
timed openssl build_openssl
timed expat build_expat
timed exiv2 build_exiv2
timed png build_png
timed haru build_haru
timed sqlite build_sqlite
timed libxml2 build_libxml2
timed xxhash build_xxhash
timed libarchive build_libarchive
timed curl build_curl
timed googletest build_gtest

# Every .pc with the prefix written out: CMake's FindLibXml2 takes
# -DLIBXML_STATIC from pkg-config only when the prefix is absolute, and
# xxHash's names /usr.
for pc in "$prefix"/lib/pkgconfig/*.pc; do
  sed -i -e "s|^prefix=.*|prefix=$prefix|" "$pc"
done

# Static only: an import library left here would be linked before its
# static twin and ask for a DLL at run time.
find "$prefix" -name '*.dll.a' -delete
rm -f "$prefix"/bin/*.dll
rm -rf "$prefix/share/doc" "$prefix/share/man" "$prefix/ssl/misc"
{
  for name in "${!seconds[@]}"; do echo "$name ${seconds[$name]}"; done | sort -k2 -n -r
  echo "total $((SECONDS - total_start))"
} >"$prefix/build-seconds.txt"
date -u +%FT%TZ >"$stamp"
say "built $prefix in $((SECONDS - total_start)) s ($(du -sh "$prefix" | cut -f1))"
finish
exit 0
}
