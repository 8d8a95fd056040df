// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes away.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarnlow::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A new folder under the system's temporary folder: prefix and random
// characters (mode 0700 on POSIX).
std::filesystem::path make_unique_folder(const std::string& prefix);

// Whole-file helpers for assertions; they fail the test on I/O errors.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

// Times for fixtures, in nanoseconds since the epoch.
inline constexpr std::int64_t kSecond = 1'000'000'000;
inline constexpr std::int64_t kMarch5 = 1'709'640'000 * kSecond;  // 2024-03-05 12:00:00 UTC

// Sets a file's access and modification times, in nanoseconds since the epoch.
void set_mtime_ns(const std::filesystem::path& path, std::int64_t mtime_ns);
std::int64_t mtime_ns_of(const std::filesystem::path& path);

// A time as this system's files keep it: Windows counts in 100 ns steps.
constexpr std::int64_t as_stored(std::int64_t ns) {
#ifdef _WIN32
  return ns - ns % 100;
#else
  return ns;
#endif
}

// A card's or a destination's file: written (its folders made) and given
// the time.
void put_file(const std::filesystem::path& path, std::string_view bytes, std::int64_t mtime_ns);

// The regular files below root (hidden ones too), relative to it, sorted;
// empty when root is missing.
std::vector<std::string> files_under(const std::filesystem::path& root);

}  // namespace tarnlow::testing
