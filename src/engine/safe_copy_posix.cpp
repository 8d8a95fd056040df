#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/file_system.h"
#include "base/os.h"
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
// them (ReadableFile::keeps_identity).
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

namespace internal {

Status SourceFile::open(FileSystem& fs, const std::filesystem::path& path,
                        const FileInfo& scanned) {
  path_ = path;
  scanned_ = scanned;
  if (Status status = fs.open_for_reading(path, {}, &file_); !status.is_ok()) return status;
  if (Status status = file_->stat(&st_); !status.is_ok()) return status;
  identity_ = file_->keeps_identity();
  if (!same_file(st_, scanned, identity_)) {
    return source_error("not the file that was scanned (the card was changed since)", path);
  }
  return Status::ok();
}

Status SourceFile::read(std::span<char> buffer, std::size_t* got) {
  Status status = file_->read(buffer, got);
  if (status.is_ok()) return status;
  return Status::error("reading the source failed: " + status.message(), status.os_error());
}

Status SourceFile::check_whole(std::uintmax_t done) const {
  if (done != scanned_.size) {
    return source_error(fmt::format("the source gave {} of its {} bytes", done, scanned_.size),
                        path_);
  }
  NativeStat after{};
  if (!file_->stat(&after).is_ok() || !same_file(after, scanned_, identity_)) {
    return source_error("the source changed while it was copied", path_);
  }
  return Status::ok();
}

Status CopyWriter::create(FileSystem& fs, const std::filesystem::path& folder) {
  fs_ = &fs;
  // The copy stays open and locked until it is placed or removed.
  return fs.create_temporary(folder, &file_);
}

Status CopyWriter::write_failed(const Status& status) const {
  return Status::error("writing the copy failed: " + status.message(), status.os_error());
}

Status CopyWriter::write(std::span<const char> piece) {
  if (Status status = file_->write(piece); !status.is_ok()) return write_failed(status);
  written_ += piece.size();
  if (written_ - flushed_ >= static_cast<std::uintmax_t>(kWritebackStep)) {
    file_->start_writeback(flushed_, written_ - flushed_);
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
  const int in = source.file_->native_fd();
  const int out = file_->native_fd();
  const auto os_write_failed = [&] {
    return write_failed(os_error(last_os_error(), file_->path()));
  };
  // In-kernel copy. File systems that cannot do it, and errors it cannot
  // attribute to one side, go on with read/write from where it stopped;
  // files without descriptors (a test's) take read/write from the start.
  const auto size = static_cast<std::uintmax_t>(source.st_.st_size);
  bool whole = false;
  while (in >= 0 && out >= 0 && written_ - start < size) {
    if (cancelled(cancel)) return os_error(last_os_error(), source.path());
    const ssize_t n = ::copy_file_range(
        in, nullptr, out, nullptr,
        static_cast<std::size_t>(
            std::min(size - (written_ - start), static_cast<std::uintmax_t>(kWritebackStep))),
        0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (write_side_error(errno)) return os_write_failed();
      break;
    }
    if (n == 0) break;  // the source ended early: read/write confirms it
    start_writeback(out, static_cast<off_t>(written_), n);
    written_ += static_cast<std::uintmax_t>(n);
    flushed_ = written_;
    report();
    whole = written_ - start == size;
  }
  if (whole) {
    // The usual case: all there, unless the file grew since it was measured
    // (check_whole then refuses it). No buffer is needed to find out.
    char probe[1];
    const ssize_t more = ::pread(in, probe, 1, static_cast<off_t>(size));
    if (more == 0) return Status::ok();
    if (more < 0) return read_failed(source.path());
  }
  if (written_ != start) {
    if (::lseek(in, static_cast<off_t>(written_ - start), SEEK_SET) < 0) {
      return read_failed(source.path());
    }
    if (::lseek(out, static_cast<off_t>(written_), SEEK_SET) < 0) return os_write_failed();
  }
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
  if (Status status = file_->finish(source.st_); !status.is_ok()) return write_failed(status);
  *copy = TempCopy(std::move(file_), *fs_);
  return Status::ok();
}

}  // namespace internal

Status place_copy(TempCopy& copy, const std::filesystem::path& target, bool replace) {
  FileSystem& fs = copy.file_system();
  if (Status status = fs.rename(copy.path(), target, replace); !status.is_ok()) return status;
  copy.release();
  if (Status status = fs.sync_folder(target.parent_path()); !status.is_ok()) {
    return Status::error("flushing the folder failed: " + status.message(), status.os_error());
  }
  return Status::ok();
}

}  // namespace tarnlow::engine
