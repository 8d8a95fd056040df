/*
 * Reads a file whole into a string and turns failures into a status whose message names the path.
 */
#include "settings/file_io.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

namespace tarnlow {

std::string describe_error(const std::error_code& ec, const std::filesystem::path& path) {
  return ec.message() + ": '" + path.string() + "'";
}

IoStatus os_error(const std::error_code& ec, const std::filesystem::path& path) {
  return IoStatus::error(describe_error(ec, path), ec);
}

IoStatus read_whole_file(const std::filesystem::path& path, std::string* contents) {
  // The caller's string stays empty on every failure, since the data is moved into it only after a
  // complete read.
  contents->clear();
  auto failed = [&path] {
    // EIO stands in when the C library set no errno: a code of 0 would mean success.
    return os_error({errno != 0 ? errno : EIO, std::generic_category()}, path);
  };
  // Clears what an earlier call left behind, so that failed() does not report it.
  errno = 0;
#ifdef _WIN32
  std::unique_ptr<FILE, int (*)(FILE*)> file(_wfopen(path.c_str(), L"rb"), &std::fclose);
#else
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
#endif
  if (!file) return failed();
  std::string data;
  char buffer[16384];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) data.append(buffer, got);
  // A folder opens but cannot be read (EISDIR); so does a failing device.
  if (std::ferror(file.get())) return failed();
  *contents = std::move(data);
  return IoStatus::ok();
}

}  // namespace tarnlow
