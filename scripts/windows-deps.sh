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
tool=windows-deps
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
  # The report preview's standard fonts (Helvetica, Times, Courier, ...),
  # built into MuPDF.
  fonts-urw-base35
)
install_missing "${packages[@]}"

lock_cache windows-deps
private_apt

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
  # MuPDF, for the window's report preview, and the libraries it needs.
  freetype
  harfbuzz
  jbig2dec
  gumbo-parser
  libjpeg-turbo
  mupdf
)
key_input=$work/key-input
{
  echo "script $(sha256sum "$script_path" | cut -d' ' -f1)"
  echo "common $(sha256sum "$common_path" | cut -d' ' -f1)"
  for pkg in g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libz-mingw-w64-dev fonts-urw-base35; do
    echo "toolchain $pkg $(dpkg-query -W -f='${Version}' "$pkg")"
  done
} >"$key_input"
for src in "${sources[@]}"; do
  source_dsc "$src"
  echo "source $src ${dsc_of[$src]} ${hash_of[$src]}" >>"$key_input"
done
key=$(sha256sum "$key_input" | cut -c1-16)
prefix=$cache_root/windows-deps-$key
stamp=$prefix/.complete

finish() {
  link_prefix windows-deps "$key"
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
fetch_sources "${sources[@]}"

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
  # Wide paths: a narrow one goes through the ANSI code page, and a photo
  # named Zoë.HEIC would not open.
  cmake_project exiv2 "${dir_of[exiv2]}" -DEXIV2_ENABLE_BMFF=ON -DEXIV2_ENABLE_VIDEO=ON \
    -DEXIV2_ENABLE_WIN_UNICODE=ON \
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

# --- MuPDF and the libraries it reads PDFs with ---
build_freetype() {
  cmake_project freetype "${dir_of[freetype]}" -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON \
    -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON -DFT_REQUIRE_ZLIB=ON
}

build_harfbuzz() {
  cmake_project harfbuzz "${dir_of[harfbuzz]}" -DHB_HAVE_FREETYPE=ON -DHB_HAVE_GLIB=OFF \
    -DHB_HAVE_ICU=OFF -DHB_HAVE_GOBJECT=OFF -DHB_BUILD_UTILS=OFF -DHB_BUILD_SUBSET=OFF \
    -DHB_BUILD_TESTS=OFF "-DFREETYPE_INCLUDE_DIRS=$prefix/include/freetype2" \
    "-DFREETYPE_LIBRARY=$prefix/lib/libfreetype.a"
}

# Compiles the C files given of a library whose own build does not serve a
# cross build into lib/libNAME.a: static_c_library NAME DIR CFLAGS FILE...
static_c_library() {
  local name=$1 source=$2 flags=$3 file objects=()
  shift 3
  local build=$work/build/$name
  mkdir -p "$build"
  for file in "$@"; do
    # shellcheck disable=SC2086 # the flags are words
    step "$name" "$cc" -O2 $flags -c "$source/$file" -o "$build/${file%.c}.o"
    objects+=("$build/${file%.c}.o")
  done
  step "$name" "$host-ar" rcs "$prefix/lib/lib$name.a" "${objects[@]}"
}
debian_version() {
  dpkg-parsechangelog -l "$1/debian/changelog" -S Version | sed 's/[+-].*//'
}

build_jbig2dec() {
  # The decoder's files, as MuPDF compiles them (the autotools build needs
  # its configure generated first). jbig2.h defines "inline" away unless it
  # is a macro, and mingw's <stdlib.h> after it would then define its inline
  # functions in every object.
  local source=${dir_of[jbig2dec]}
  static_c_library jbig2dec "$source" "-DHAVE_STDINT_H -Dinline=inline" jbig2.c jbig2_arith.c jbig2_arith_iaid.c \
    jbig2_arith_int.c jbig2_generic.c jbig2_halftone.c jbig2_huffman.c jbig2_hufftab.c \
    jbig2_image.c jbig2_mmr.c jbig2_page.c jbig2_refinement.c jbig2_segment.c \
    jbig2_symbol_dict.c jbig2_text.c
  cp "$source/jbig2.h" "$prefix/include/"
  write_pc jbig2dec "JBIG2 decoder library" "$(debian_version "$source")" jbig2dec
}

build_gumbo() {
  local source=${dir_of[gumbo-parser]}
  static_c_library gumbo "$source/src" -std=c99 attribute.c char_ref.c error.c parser.c \
    string_buffer.c string_piece.c tag.c tokenizer.c utf8.c util.c vector.c
  cp "$source/src/gumbo.h" "$source/src/tag_enum.h" "$prefix/include/"
  write_pc gumbo "HTML5 parser" "$(debian_version "$source")" gumbo
}

build_jpeg() {
  # Without the SIMD code, which needs nasm for Windows objects.
  # Its own GNUInstallDirs takes a relative library folder as relative to
  # the current folder.
  cmake_project jpeg "${dir_of[libjpeg-turbo]}" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
    -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF "-DCMAKE_INSTALL_LIBDIR=$prefix/lib"
}

build_mupdf() {
  local source=${dir_of[mupdf]} font name
  # Only the standard 14 fonts are built in, from Debian's URW fonts as
  # Debian's own build takes them (FreeType reads the OpenType files under
  # the names MuPDF looks for); the CJK and Noto fallbacks are left out.
  local urw=/usr/share/fonts/opentype/urw-base35
  for font in NimbusMonoPS-Regular NimbusMonoPS-Italic NimbusMonoPS-Bold NimbusMonoPS-BoldItalic \
    NimbusSans-Regular NimbusSans-Italic NimbusSans-Bold NimbusSans-BoldItalic \
    NimbusRoman-Regular NimbusRoman-Italic NimbusRoman-Bold NimbusRoman-BoldItalic \
    StandardSymbolsPS D050000L; do
    name=$font
    [[ "$font" == D050000L ]] && name=Dingbats
    [[ -f "$urw/$font.otf" ]] || die "mupdf: no $urw/$font.otf (package fonts-urw-base35)"
    cp "$urw/$font.otf" "$source/resources/fonts/urw/$name.cff"
  done
  # Its Makerules asks pkg-config for the libraries' flags on Linux only.
  local package value flags=()
  for package in freetype2:FREETYPE harfbuzz:HARFBUZZ gumbo:GUMBO jbig2dec:JBIG2DEC libjpeg:LIBJPEG \
    zlib:ZLIB; do
    value=$(PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" pkg-config --cflags "${package%%:*}") ||
      die "mupdf: no ${package%%:*} in the prefix"
    flags+=("SYS_${package#*:}_CFLAGS=$value")
  done
  # No JavaScript (MuJS), colour management (lcms2mt) or JPEG 2000: a
  # transfer report needs none of them, and Debian has no MuJS to build.
  local options=(
    build=release OS=MINGW "CC=$cc" "CXX=$cxx" "AR=$host-ar" "RANLIB=$host-ranlib"
    "prefix=$prefix" HAVE_OBJCOPY=no HAVE_X11=no HAVE_GLUT=no HAVE_LIBCRYPTO=no HAVE_CURL=no
    USE_SYSTEM_LIBS=yes USE_SYSTEM_LCMS2=yes USE_SYSTEM_MUJS=yes
    "XCFLAGS=-DFZ_ENABLE_JS=0 -DFZ_ENABLE_ICC=0 -DFZ_ENABLE_JPX=0 -DTOFU -DTOFU_CJK -DTOFU_SIL"
    "${flags[@]}"
  )
  step mupdf make -C "$source" -j "$jobs" "${options[@]}" libs
  step mupdf make -C "$source" "${options[@]}" install-libs
  local version
  version=$(sed -n 's/^#define FZ_VERSION "\(.*\)"/\1/p' "$source/include/mupdf/fitz/version.h")
  # As Debian's libmupdf-dev has it: the static libraries, and what they
  # need only under --static.
  cat >"$prefix/lib/pkgconfig/mupdf.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: mupdf
Description: Library for rendering PDF documents
Version: $version
Requires.private: harfbuzz freetype2 gumbo jbig2dec libjpeg zlib
Libs: -L\${libdir} -lmupdf
Libs.private: -lmupdf-third -lm
Cflags: -I\${includedir}
PC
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
timed freetype build_freetype
timed harfbuzz build_harfbuzz
timed jbig2dec build_jbig2dec
timed gumbo build_gumbo
timed jpeg build_jpeg
timed mupdf build_mupdf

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
write_seconds "$total_start" >"$prefix/build-seconds.txt"
date -u +%FT%TZ >"$stamp"
say "built $prefix in $((SECONDS - total_start)) s ($(du -sh "$prefix" | cut -f1))"
finish
exit 0
}
