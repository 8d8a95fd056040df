#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "engine/safe_copy.h"

namespace tarnlow::engine {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// The copy is written to the disk as it goes, not all at the final flush:
// the device writes one piece while the next is read, and the flush finds
// little left to do (4-7% off a 2 GiB ingest here, warm or cold). A hint
// only: where the system has no such call the flush does all the work.
constexpr off_t kWritebackStep = 8 << 20;

void start_writeback([[maybe_unused]] int out, [[maybe_unused]] off_t from,
                     [[maybe_unused]] off_t length) {
#if defined(__linux__)
  ::sync_file_range(out, from, length, SYNC_FILE_RANGE_WRITE);
#endif
}

bool cancelled(const std::stop_token& cancel) {
  if (!cancel.stop_requested()) return false;
  errno = ECANCELED;
  return true;
}

// Copies every byte of in to out; false with errno set on failure. The
// copy goes in pieces so that a stop request is seen within one piece.
bool copy_bytes(int in, int out, off_t size, const std::stop_token& cancel) {
  off_t done = 0;
#if defined(__linux__)
  // In-kernel copy; file systems that cannot do it fall back to read/write.
  while (done < size) {
    if (cancelled(cancel)) return false;
    const ssize_t copied =
        ::copy_file_range(in, nullptr, out, nullptr,
                          static_cast<std::size_t>(std::min(size - done, kWritebackStep)), 0);
    if (copied < 0) {
      if (errno == EINTR) continue;
      if (done == 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP ||
                        errno == EINVAL || errno == EBADF)) {
        break;
      }
      return false;
    }
    if (copied == 0) break;  // the source shrank: read/write finds the true end
    start_writeback(out, done, copied);
    done += copied;
  }
  if (done > 0 && done >= size) {
    // The file may have grown since it was measured; take the rest too.
    char probe[1];
    const ssize_t more = ::pread(in, probe, 1, done);
    if (more == 0) return true;
    if (more < 0) return false;
  }
  if (::lseek(in, done, SEEK_SET) < 0 || ::lseek(out, done, SEEK_SET) < 0) return false;
#else
  (void)size;
#endif
  std::vector<char> buffer(kCopyBlock);
  off_t flushed = done;
  for (;;) {
    if (cancelled(cancel)) return false;
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    if (!write_all(out, buffer.data(), static_cast<std::size_t>(got))) return false;
    done += got;
    if (done - flushed >= kWritebackStep) {
      start_writeback(out, flushed, done - flushed);
      flushed = done;
    }
  }
}

void sync_folder(const std::filesystem::path& folder) {
  Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd >= 0) ::fsync(dir.fd);
}

}  // namespace

TempCopy::~TempCopy() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

TempCopy& TempCopy::operator=(TempCopy&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

IoStatus copy_to_temp(const std::filesystem::path& source, const std::filesystem::path& folder,
                      TempCopy* copy, std::stop_token cancel) {
  Fd in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return os_error(last_error(), source);
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return os_error(last_error(), source);
#if !defined(__APPLE__)
  ::posix_fadvise(in.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif

  std::string name = (folder / ".tarnlow-XXXXXX.part").string();
  Fd out{::mkostemps(name.data(), 5, O_CLOEXEC)};
  if (out.fd < 0) return os_error(last_error(), folder);
  TempCopy temp{std::filesystem::path(name)};

  if (!copy_bytes(in.fd, out.fd, st.st_size, cancel)) {
    // Say which side failed: a card that went away, or a full destination.
    const std::error_code ec = last_error();
    struct stat still {};
    const bool source_gone = ::fstat(in.fd, &still) != 0 || ::access(source.c_str(), R_OK) != 0;
    return os_error(ec, source_gone ? source : std::filesystem::path(name));
  }
  // Permission bits are kept where the file system has them; FAT and exFAT
  // destinations refuse them, and that must not fail the copy.
  ::fchmod(out.fd, st.st_mode & 07777);
#if defined(__APPLE__)
  const timespec times[2] = {st.st_atimespec, st.st_mtimespec};
#else
  const timespec times[2] = {st.st_atim, st.st_mtim};
#endif
  // The modification time is what later duplicate tests compare against.
  if (::futimens(out.fd, times) != 0 || ::fsync(out.fd) != 0) return os_error(last_error(), name);
  const int out_fd = out.fd;
  out.fd = -1;
  if (::close(out_fd) != 0) return os_error(last_error(), name);
  *copy = std::move(temp);
  return IoStatus::ok();
}

IoStatus place_copy(TempCopy& copy, const std::filesystem::path& target, bool replace) {
  int result = 0;
  if (replace) {
    result = ::rename(copy.path().c_str(), target.c_str());
  } else {
#if defined(__linux__)
    result = ::renameat2(AT_FDCWD, copy.path().c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // The file system cannot refuse to replace (some FUSE ones): check first.
      struct stat st {};
      if (::lstat(target.c_str(), &st) == 0) {
        errno = EEXIST;
      } else {
        result = ::rename(copy.path().c_str(), target.c_str());
      }
    }
#else
    result = ::renamex_np(copy.path().c_str(), target.c_str(), RENAME_EXCL);
#endif
  }
  if (result != 0) return os_error(last_error(), target);
  copy.release();
  sync_folder(target.parent_path());
  return IoStatus::ok();
}

}  // namespace tarnlow::engine
