#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

#include "base/file_io.h"
#include "base/os.h"

namespace tarnlow {

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";

  // Built up in place: GCC 12 misreads "." + std::string&& as an
  // overlapping copy (-Wrestrict) once it is inlined here.
  // Within a file name's 255 bytes, however long the file's own name is
  // (cut on a character's first byte: the name stays UTF-8).
  const std::string own = path.filename().string();
  std::size_t keep = std::min<std::size_t>(own.size(), 255 - 8);
  while (keep > 0 && keep < own.size() && (static_cast<unsigned char>(own[keep]) & 0xC0) == 0x80) {
    --keep;
  }
  std::string name = ".";
  name.append(own, 0, keep);
  name += ".XXXXXX";
  std::string temp = (folder / name).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return os_error(last_os_error(), path);

  // A regular file's permissions carry over; anything else at the name (a
  // link, a device) is replaced, never written through.
  struct stat existing {};
  const mode_t mode = ::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)
                          ? (existing.st_mode & 07777)
                          : 0644;

  std::error_code failure;
  if (::fchmod(fd, mode) != 0 || !write_all(fd, bytes) || ::fsync(fd) != 0) {
    failure = last_os_error();
  }
  if (::close(fd) != 0 && !failure) failure = last_os_error();
  if (!failure && ::rename(temp.c_str(), path.c_str()) != 0) failure = last_os_error();
  if (failure) {
    ::unlink(temp.c_str());
    return os_error(failure, path);
  }
  sync_folder(folder);
  return Status::ok();
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // lets go of the lock
}

Status FileLock::acquire(const std::filesystem::path& path, std::chrono::milliseconds patience) {
  // Never through a link: a planted one would have us create its target.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644));
  if (!fd.valid()) return os_error(last_os_error(), path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error(last_os_error(), path);
  if (!S_ISREG(st.st_mode)) {
    return Status::error("not a regular file: '" + path.string() + "'",
                         std::make_error_code(std::errc::invalid_argument));
  }
  const auto give_up = std::chrono::steady_clock::now() + patience;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return os_error(last_os_error(), path);
    if (std::chrono::steady_clock::now() >= give_up) return held_too_long(path, patience);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd.release();
  return Status::ok();
}

Status write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return os_error(last_os_error(), path);
  std::error_code failure;
  if (!write_all(fd, bytes) || ::fsync(fd) != 0) failure = last_os_error();
  if (::close(fd) != 0 && !failure) failure = last_os_error();
  if (failure) {
    ::unlink(path.c_str());
    return os_error(failure, path);
  }
  std::filesystem::path folder = path.parent_path();
  sync_folder(folder.empty() ? "." : folder);
  return Status::ok();
}

}  // namespace tarnlow
