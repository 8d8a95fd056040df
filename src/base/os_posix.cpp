/*
 * The POSIX side of the shared system helpers: failure shows as false or an empty result, and a
 * failed folder sync goes unreported.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/os.h"

namespace tarnlow {

std::error_code last_os_error() noexcept { return {errno, std::generic_category()}; }

std::string os_error_text(int error) { return std::generic_category().message(error); }

bool local_time(std::time_t when, std::tm* out) noexcept {
  return ::localtime_r(&when, out) != nullptr;
}

bool utc_time(std::time_t when, std::tm* out) noexcept { return ::gmtime_r(&when, out) != nullptr; }

std::string host_name() {
  char name[256] = {};
  // One byte is held back so that the zeroed array stays terminated even when a long name is cut
  // off.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

void sync_folder(const std::filesystem::path& folder) noexcept {
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // After 4 of 10 bytes go out, the view shrinks to the last 6 and the loop writes on from
    // there.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace tarnlow
