#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "engine/internal/regular_file.h"
#include "engine/internal/temporary_copy_name.h"
#include "engine/safe_copy.h"
#include "settings/log.h"
#include "settings/log_format.h"
#include "settings/os.h"

namespace tarnlow::engine {
namespace {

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

// Which end of a copy failed, so that the error names the right path.
enum class Side { kSource, kCopy };

// Errors of an in-kernel copy that can only come from the writing side.
bool write_side_error(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// Copies in to out until the source ends; false with errno and *failed set
// on failure. *done gets the bytes copied. The copy goes in pieces so that a
// stop request is seen within one piece.
bool copy_bytes(int in, int out, off_t size, const std::stop_token& cancel,
                const std::function<void(std::uintmax_t)>& copied, off_t* done, Side* failed) {
  *done = 0;
  *failed = Side::kSource;
#if defined(__linux__)
  // In-kernel copy. File systems that cannot do it, and errors it cannot
  // attribute to one side, go on with read/write from where it stopped.
  while (*done < size) {
    if (cancelled(cancel)) return false;
    const ssize_t written =
        ::copy_file_range(in, nullptr, out, nullptr,
                          static_cast<std::size_t>(std::min(size - *done, kWritebackStep)), 0);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (write_side_error(errno)) {
        *failed = Side::kCopy;
        return false;
      }
      break;
    }
    if (written == 0) break;  // the source ended early: read/write confirms it
    start_writeback(out, *done, written);
    *done += written;
    if (copied) copied(static_cast<std::uintmax_t>(*done));
  }
  if (*done == size) {
    // The usual case: all there, unless the file grew since it was measured
    // (the caller then refuses it). No buffer is needed to find out.
    char probe[1];
    const ssize_t more = ::pread(in, probe, 1, *done);
    if (more == 0) return true;
    if (more < 0) return false;
  }
  if (::lseek(in, *done, SEEK_SET) < 0) return false;
  if (::lseek(out, *done, SEEK_SET) < 0) {
    *failed = Side::kCopy;
    return false;
  }
#else
  (void)size;
#endif
  std::vector<char> buffer(kCopyBlock);
  off_t flushed = *done;
  for (;;) {
    if (cancelled(cancel)) return false;
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    if (!write_all(out, {buffer.data(), static_cast<std::size_t>(got)})) {
      *failed = Side::kCopy;
      return false;
    }
    *done += got;
    if (*done - flushed >= kWritebackStep) {
      start_writeback(out, flushed, *done - flushed);
      flushed = *done;
      if (copied) copied(static_cast<std::uintmax_t>(*done));
    }
  }
}

bool same_file(const struct stat& st, const FileInfo& scanned) {
#if defined(__APPLE__)
  const auto& mtime = st.st_mtimespec;
#else
  const auto& mtime = st.st_mtim;
#endif
  // Compared as seconds and nanoseconds: a time changed to one beyond 2262
  // must not overflow on the way.
  constexpr std::int64_t kNs = 1'000'000'000;
  const std::int64_t nanos = ((scanned.mtime_ns % kNs) + kNs) % kNs;
  const std::int64_t seconds = (scanned.mtime_ns - nanos) / kNs;
  return static_cast<std::uintmax_t>(st.st_size) == scanned.size &&
         static_cast<std::int64_t>(mtime.tv_sec) == seconds && mtime.tv_nsec == nanos &&
         (scanned.device == 0 || static_cast<std::uint64_t>(st.st_dev) == scanned.device) &&
         (scanned.inode == 0 || static_cast<std::uint64_t>(st.st_ino) == scanned.inode);
}

IoStatus source_error(std::string_view what, const std::filesystem::path& source) {
  return IoStatus::error(std::string(what) + ": '" + source.string() + "'",
                         std::make_error_code(std::errc::io_error));
}

}  // namespace

void TempCopy::discard() noexcept {
  // Removed while still locked: a sweep never sees it unlocked first.
  if (!path_.empty()) ::unlink(path_.c_str());
  if (lock_fd_ >= 0) ::close(lock_fd_);
  path_.clear();
  lock_fd_ = -1;
}

void TempCopy::release() noexcept {
  if (lock_fd_ >= 0) ::close(lock_fd_);
  path_.clear();
  lock_fd_ = -1;
}

TempCopy::~TempCopy() { discard(); }

TempCopy::TempCopy(TempCopy&& other) noexcept
    : path_(std::move(other.path_)), lock_fd_(other.lock_fd_) {
  other.path_.clear();
  other.lock_fd_ = -1;
}

TempCopy& TempCopy::operator=(TempCopy&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::move(other.path_);
    lock_fd_ = other.lock_fd_;
    other.path_.clear();
    other.lock_fd_ = -1;
  }
  return *this;
}

IoStatus copy_to_temp(const std::filesystem::path& source, const FileInfo& scanned,
                      const std::filesystem::path& folder, TempCopy* copy, std::stop_token cancel,
                      const std::function<void(std::uintmax_t)>& copied) {
  const UniqueFd in(open_regular_file(source));
  if (!in.valid()) return regular_file_error(source);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return os_error(last_os_error(), source);
  if (!same_file(st, scanned)) {
    return source_error("not the file that was scanned (the card was changed since)", source);
  }
#if !defined(__APPLE__)
  ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif

  std::string name = (folder / temporary_copy_name("XXXXXX")).string();
  const int out_fd =
      ::mkostemps(name.data(), static_cast<int>(kTemporaryCopySuffix.size()), O_CLOEXEC);
  if (out_fd < 0) return os_error(last_os_error(), folder);
  // The copy stays open and locked until it is placed or removed.
  TempCopy temp{std::filesystem::path(name), out_fd};
  ::flock(out_fd, LOCK_EX | LOCK_NB);

  off_t done = 0;
  Side failed = Side::kSource;
  if (!copy_bytes(in.get(), out_fd, st.st_size, cancel, copied, &done, &failed)) {
    const std::error_code ec = last_os_error();
    if (ec == std::errc::operation_canceled) return os_error(ec, source);
    return failed == Side::kSource
               ? IoStatus::error("reading the source failed: " + describe_error(ec, source), ec)
               : IoStatus::error("writing the copy failed: " + describe_error(ec, name), ec);
  }
  if (static_cast<std::uintmax_t>(done) != scanned.size) {
    return source_error(fmt::format("the source gave {} of its {} bytes", done, scanned.size),
                        source);
  }
  struct stat after {};
  if (::fstat(in.get(), &after) != 0 || !same_file(after, scanned)) {
    return source_error("the source changed while it was copied", source);
  }
  // Permission bits are kept where the file system has them; FAT and exFAT
  // destinations refuse them, and that must not fail the copy. Never the
  // setuid, setgid or sticky bits of a file from a card.
  ::fchmod(out_fd, st.st_mode & 0777);
#if defined(__APPLE__)
  const timespec times[2] = {st.st_atimespec, st.st_mtimespec};
#else
  const timespec times[2] = {st.st_atim, st.st_mtim};
#endif
  // The modification time is what later duplicate tests compare against.
  if (::futimens(out_fd, times) != 0 || ::fsync(out_fd) != 0) {
    const std::error_code ec = last_os_error();
    return IoStatus::error("writing the copy failed: " + describe_error(ec, name), ec);
  }
  *copy = std::move(temp);
  return IoStatus::ok();
}

void remove_stale_copies(const std::vector<std::string>& paths) {
  // A copy being created is locked within microseconds; one this young may
  // not be yet.
  constexpr time_t kMinAgeSeconds = 2;
  for (const std::string& path : paths) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::time(nullptr) - st.st_ctime < kMinAgeSeconds) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // being written
    if (::unlink(path.c_str()) == 0) {
      log::engine().info("Removed a temporary copy left by an interrupted run: {}",
                         log::printable(path));
    }
  }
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
  if (result != 0) return os_error(last_os_error(), target);
  copy.release();
  sync_folder(target.parent_path());
  return IoStatus::ok();
}

}  // namespace tarnlow::engine
