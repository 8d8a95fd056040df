#!/usr/bin/env bash
# Installs every build and test dependency of Tarnlow from Debian packages.
# Idempotent: it asks dpkg what is already there and calls apt-get only for
# what is missing, so a second run on a set-up machine changes nothing.
set -euo pipefail

# One package a line; later features add theirs here.
packages=(
  # toolchain
  g++
  cmake
  ninja-build
  pkg-config
  ccache
  clang-format
  # the lock analysis (-Wthread-safety) of the test command's thread-safety stage
  clang
  # settings and logging
  nlohmann-json3-dev
  libspdlog-dev
  libfmt-dev
  # ingest engine: fingerprints, EXIF, PDF report
  libssl-dev
  libexiv2-dev
  libhpdf-dev
  libabsl-dev
  # platform services: a card's own volume label and UUID
  libblkid-dev
  # the window
  qt6-base-dev
  fonts-dejavu-core
  # the report preview: MuPDF is a static library whose own dependencies
  # are not pulled in by its -dev package
  libmupdf-dev
  libmujs-dev
  libgumbo-dev
  libopenjp2-7-dev
  libjbig2dec0-dev
  libharfbuzz-dev
  libjpeg-dev
  zlib1g-dev
  libfreetype-dev
  # the Atlas's map tile cache
  libsqlite3-dev
  # ASC MHL manifests: xxh128, reading a chain
  libxxhash-dev
  libxml2-dev
  # updates: unpacking a downloaded archive
  libarchive-dev
  # updates: the download itself (HTTPS, streamed)
  libcurl4-openssl-dev
  # the logo files, made from their SVG (scripts/make-assets.sh)
  librsvg2-bin
  imagemagick
  icnsutils
  # tests
  libimage-exiftool-perl
  poppler-utils
  mupdf-tools
  # real card images for the end-to-end test: file systems, loop devices, FUSE
  exfatprogs
  dosfstools
  exfat-fuse
  fusefat
  util-linux
  # a failing card for the tests: a small FUSE file system of our own
  libfuse3-dev
  fuse3
  # checks the autostart entry that "Monitor Upon Startup" writes
  desktop-file-utils
  # the window as a person uses it: a desktop of the tests' own (a virtual
  # display, a window manager), a mouse and keyboard, and screenshots
  xvfb
  xauth
  openbox
  xdotool
  x11-utils
  x11-apps
  # a private session bus for the desktop notification tests
  dbus-daemon
  # reads a screenshot's figures (the progress panel's speed)
  tesseract-ocr
  # checks the ASC MHL manifests: xmllint against the schemas, and the
  # reference tool (../shared/ascmhl) with the Python packages it needs
  libxml2-utils
  python3-xxhash
  python3-lxml
  python3-click
  python3-dateutil
  python3-pathspec
  python3-packaging
  python3-requests
  # the Debian package: built (dpkg-shlibdeps finds its dependencies),
  # checked and installed in the tests
  dpkg-dev
  lintian
  appstream
  procps
  # benchmarks and their anchors; GNU time measures peak memory
  rsync
  xxhash
  time
  exiv2
  # the Windows build check
  g++-mingw-w64-x86-64-posix
  libgtest-dev
  libgmock-dev
)

missing=()
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  if [[ "$status" != "install ok installed" ]]; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "install-deps: all ${#packages[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "install-deps: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
