# Linking the static Windows libraries of scripts/windows-deps.sh
# (cmake/mingw-w64-prefix.cmake): what their own CMake and pkg-config files
# leave out of a static link, said once here before any target asks.

# Only static libraries: an import library found first would ask for a DLL
# at run time.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

find_package(ZLIB REQUIRED)

# libarchive: FindLibArchive knows only the DLL's names, and its target
# says nothing of what the static library needs. The module leaves a
# LibArchive::LibArchive that exists alone.
find_library(LibArchive_LIBRARY NAMES archive_static REQUIRED)
find_path(LibArchive_INCLUDE_DIR archive.h REQUIRED)
add_library(LibArchive::LibArchive STATIC IMPORTED)
set_target_properties(LibArchive::LibArchive PROPERTIES
  IMPORTED_LOCATION "${LibArchive_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${LibArchive_INCLUDE_DIR}"
  INTERFACE_COMPILE_DEFINITIONS LIBARCHIVE_STATIC
  INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)

# libharu: its static library is libhpdfs.a, and it needs libpng and zlib
# after it on the link line.
find_library(tarnlow_hpdf_static NAMES hpdfs REQUIRED)
find_library(tarnlow_png_static NAMES png16 REQUIRED)
set(HPDF_LIBRARY "${tarnlow_hpdf_static};${tarnlow_png_static};${ZLIB_LIBRARIES}" CACHE STRING
  "libharu with what its static library needs")
