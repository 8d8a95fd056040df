/*
 * Opens a path without waiting, keeps the descriptor only if fstat shows a regular file, and words
 * a failure from errno, so regular_file_error must run before anything else changes errno.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/regular_file.h"

namespace tarnlow {

int open_regular_fd(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = S_ISREG(st.st_mode) ? errno : EINVAL;
    ::close(fd);
    // close may overwrite errno, so the value chosen before it is put back.
    errno = error;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

Status regular_file_error(const std::filesystem::path& path) {
  const int error = errno;
  if (error == EINVAL) {
    return Status::error("not a regular file: '" + path.string() + "'",
                         std::make_error_code(std::errc::invalid_argument));
  }
  return os_error({error, std::generic_category()}, path);
}

}  // namespace tarnlow
