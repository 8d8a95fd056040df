# One INTERFACE target carries the compile settings every Tarnlow target shares.
add_library(tarnlow_options INTERFACE)
add_library(tarnlow::options ALIAS tarnlow_options)

target_compile_features(tarnlow_options INTERFACE cxx_std_20)
set(CMAKE_CXX_EXTENSIONS OFF)

# A result marked [[nodiscard]] (a Status: whether a file was written)
# that is dropped is a fault, so it fails the build in every target, whether
# or not the build treats other warnings as errors.
if(MSVC)
  target_compile_options(tarnlow_options INTERFACE /W4 /permissive- /utf-8 /we4834)
else()
  target_compile_options(tarnlow_options INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual -Wnull-dereference
    -Werror=unused-result)
  # mingw's GCC 12, optimising, reports null dereferences and overlapping
  # copies inside libstdc++'s own inlined code (streambuf, vector::assign,
  # string concatenation: GCC's bug 105329) and nowhere in ours; both checks
  # need the optimiser, so a Debug build never runs them anyway.
  if(WIN32)
    target_compile_options(tarnlow_options INTERFACE
      "$<$<NOT:$<CONFIG:Debug>>:-Wno-null-dereference;-Wno-restrict>")
  endif()
endif()

# A program records only the shared libraries it calls: a static library's
# dependency list (MuPDF's names readers we leave out) then costs no start-up.
if(UNIX AND NOT APPLE)
  target_link_options(tarnlow_options INTERFACE LINKER:--as-needed)
endif()

if(TARNLOW_SANITIZE)
  target_compile_options(tarnlow_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(tarnlow_options INTERFACE -fsanitize=address,undefined)
endif()

if(WIN32)
  target_compile_definitions(tarnlow_options INTERFACE UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
endif()
