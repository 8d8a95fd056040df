#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <sys/mount.h>
#elif defined(__linux__)
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/os.h"
#include "base/regular_file.h"
#include "base/temporary_copy_name.h"
#include "engine/internal/copy_parts.h"
#include "engine/internal/safe_copy.h"
#include "log/log.h"
#include "log/log_format.h"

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

// Errors of an in-kernel copy that can only come from the writing side.
bool write_side_error(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

Status read_failed(const std::filesystem::path& source) {
  const std::error_code ec = last_os_error();
  return Status::error("reading the source failed: " + describe_error(ec, source), ec);
}

// Whether the file system of fd keeps a file's inode number and change time
// for as long as the file lives. FAT and exFAT drivers, in the kernel as
// through FUSE, and FUSE file systems in general, number an inode when they
// load it: once memory pressure has made the kernel forget a card's file, it
// comes back under another number. There only its size and modification time
// can tell a changed file. A file system not named here is not trusted
// either: refusing a good file loses its copy, while a swapped card or a
// rewritten file shows, as a rule, in the size or the time as well.
bool keeps_file_identity(int fd) {
#if defined(__linux__)
  static constexpr std::array<std::uint32_t, 8> kStable = {
      0xEF53,      // ext2, ext3, ext4
      0x58465342,  // xfs
      0x9123683E,  // btrfs
      0x01021994,  // tmpfs
      0xF2F52010,  // f2fs
      0x5346544E,  // ntfs3 and ntfs: MFT record numbers
      0x482B,      // hfsplus: catalog node ids
      0x794C7630,  // overlayfs: its layers' numbers
  };
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  return std::find(kStable.begin(), kStable.end(), static_cast<std::uint32_t>(fs.f_type)) !=
         kStable.end();
#elif defined(__APPLE__)
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  const std::string_view type = fs.f_fstypename;
  return type == "apfs" || type == "hfs";
#else
  return false;
#endif
}

// Compared as seconds and nanoseconds: a time changed to one beyond 2262
// must not overflow on the way.
bool same_time(const timespec& time, std::int64_t ns) {
  constexpr std::int64_t kNs = 1'000'000'000;
  const std::int64_t nanos = ((ns % kNs) + kNs) % kNs;
  const std::int64_t seconds = (ns - nanos) / kNs;
  return static_cast<std::int64_t>(time.tv_sec) == seconds && time.tv_nsec == nanos;
}

// Size and modification time always; the device too (a card mounted anew
// is another card); inode and change time only where the file system keeps
// them (keeps_file_identity).
bool same_file(const struct stat& st, const FileInfo& scanned, bool identity) {
#if defined(__APPLE__)
  const auto& mtime = st.st_mtimespec;
  const auto& ctime = st.st_ctimespec;
#else
  const auto& mtime = st.st_mtim;
  const auto& ctime = st.st_ctim;
#endif
  if (static_cast<std::uintmax_t>(st.st_size) != scanned.size ||
      !same_time(mtime, scanned.mtime_ns) ||
      (scanned.device != 0 && static_cast<std::uint64_t>(st.st_dev) != scanned.device)) {
    return false;
  }
  return !identity ||
         ((scanned.inode == 0 || static_cast<std::uint64_t>(st.st_ino) == scanned.inode) &&
          (scanned.ctime_ns == 0 || same_time(ctime, scanned.ctime_ns)));
}

Status source_error(std::string_view what, const std::filesystem::path& source) {
  return Status::error(std::string(what) + ": '" + source.string() + "'",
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

namespace internal {

Status SourceFile::open(const std::filesystem::path& path, const FileInfo& scanned) {
  path_ = path;
  scanned_ = scanned;
  fd_ = UniqueFd(open_regular_fd(path));
  if (!fd_.valid()) return regular_file_error(path);
  if (::fstat(fd_.get(), &st_) != 0) return os_error(last_os_error(), path);
  identity_ = keeps_file_identity(fd_.get());
  if (!same_file(st_, scanned, identity_)) {
    return source_error("not the file that was scanned (the card was changed since)", path);
  }
#if !defined(__APPLE__)
  ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  return Status::ok();
}

Status SourceFile::read(std::span<char> buffer, std::size_t* got) {
  *got = 0;
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
    if (n >= 0) {
      *got = static_cast<std::size_t>(n);
      return Status::ok();
    }
    if (errno != EINTR) return read_failed(path_);
  }
}

Status SourceFile::check_whole(std::uintmax_t done) const {
  if (done != scanned_.size) {
    return source_error(fmt::format("the source gave {} of its {} bytes", done, scanned_.size),
                        path_);
  }
  struct stat after {};
  if (::fstat(fd_.get(), &after) != 0 || !same_file(after, scanned_, identity_)) {
    return source_error("the source changed while it was copied", path_);
  }
  return Status::ok();
}

Status CopyWriter::create(const std::filesystem::path& folder) {
  std::string name = (folder / temporary_copy_name("XXXXXX")).string();
  const int fd = ::mkostemps(name.data(), static_cast<int>(kTemporaryCopySuffix.size()), O_CLOEXEC);
  if (fd < 0) return os_error(last_os_error(), folder);
  // The copy stays open and locked until it is placed or removed.
  temp_ = TempCopy{std::filesystem::path(name), fd};
  ::flock(fd, LOCK_EX | LOCK_NB);
  fd_ = fd;
  return Status::ok();
}

Status CopyWriter::write_failed() const {
  const std::error_code ec = last_os_error();
  return Status::error("writing the copy failed: " + describe_error(ec, temp_.path()), ec);
}

Status CopyWriter::write(std::span<const char> piece) {
  if (!write_all(fd_, {piece.data(), piece.size()})) return write_failed();
  written_ += piece.size();
  if (written_ - flushed_ >= static_cast<std::uintmax_t>(kWritebackStep)) {
    start_writeback(fd_, static_cast<off_t>(flushed_), static_cast<off_t>(written_ - flushed_));
    flushed_ = written_;
  }
  return Status::ok();
}

Status CopyWriter::copy_from(SourceFile& source, const std::stop_token& cancel,
                             const std::function<void(std::uintmax_t)>& copied,
                             std::uintmax_t* done) {
  const std::uintmax_t start = written_;
  const auto report = [&] {
    *done = written_ - start;
    if (copied) copied(*done);
  };
  *done = 0;
#if defined(__linux__)
  // In-kernel copy. File systems that cannot do it, and errors it cannot
  // attribute to one side, go on with read/write from where it stopped.
  const auto size = static_cast<std::uintmax_t>(source.st_.st_size);
  bool whole = false;
  while (written_ - start < size) {
    if (cancelled(cancel)) return os_error(last_os_error(), source.path());
    const ssize_t n = ::copy_file_range(
        source.fd_.get(), nullptr, fd_, nullptr,
        static_cast<std::size_t>(
            std::min(size - (written_ - start), static_cast<std::uintmax_t>(kWritebackStep))),
        0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (write_side_error(errno)) return write_failed();
      break;
    }
    if (n == 0) break;  // the source ended early: read/write confirms it
    start_writeback(fd_, static_cast<off_t>(written_), n);
    written_ += static_cast<std::uintmax_t>(n);
    flushed_ = written_;
    report();
    whole = written_ - start == size;
  }
  if (whole) {
    // The usual case: all there, unless the file grew since it was measured
    // (check_whole then refuses it). No buffer is needed to find out.
    char probe[1];
    const ssize_t more = ::pread(source.fd_.get(), probe, 1, static_cast<off_t>(size));
    if (more == 0) return Status::ok();
    if (more < 0) return read_failed(source.path());
  }
  if (::lseek(source.fd_.get(), static_cast<off_t>(written_ - start), SEEK_SET) < 0) {
    return read_failed(source.path());
  }
  if (::lseek(fd_, static_cast<off_t>(written_), SEEK_SET) < 0) return write_failed();
#endif
  std::vector<char> buffer(kCopyBlock);
  for (;;) {
    if (cancelled(cancel)) return os_error(last_os_error(), source.path());
    std::size_t got = 0;
    if (Status status = source.read(buffer, &got); !status.is_ok()) return status;
    if (got == 0) return Status::ok();
    const std::uintmax_t before = flushed_;
    if (Status status = write({buffer.data(), got}); !status.is_ok()) return status;
    if (flushed_ != before) report();
    *done = written_ - start;
  }
}

Status CopyWriter::finish(const SourceFile& source, TempCopy* copy) {
  // Permission bits are kept where the file system has them; FAT and exFAT
  // destinations refuse them, and that must not fail the copy. Never the
  // setuid, setgid or sticky bits of a file from a card.
  ::fchmod(fd_, source.st_.st_mode & 0777);
#if defined(__APPLE__)
  const timespec times[2] = {source.st_.st_atimespec, source.st_.st_mtimespec};
#else
  const timespec times[2] = {source.st_.st_atim, source.st_.st_mtim};
#endif
  // The modification time is what later duplicate tests compare against.
  if (::futimens(fd_, times) != 0 || ::fsync(fd_) != 0) return write_failed();
  *copy = std::move(temp_);
  fd_ = -1;
  return Status::ok();
}

}  // namespace internal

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

Status place_copy(TempCopy& copy, const std::filesystem::path& target, bool replace) {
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
  return Status::ok();
}

}  // namespace tarnlow::engine
