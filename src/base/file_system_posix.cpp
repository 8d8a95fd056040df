#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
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
#include <ctime>
#include <string>
#include <string_view>
#include <system_error>

#include "base/file_io.h"
#include "base/file_system.h"
#include "base/os.h"
#include "base/regular_file.h"
#include "base/temporary_copy_name.h"

namespace tarnlow {
namespace {

// Whether the file system of fd keeps a file's inode number and change time
// for as long as the file lives. FAT and exFAT drivers, in the kernel as
// through FUSE, and FUSE file systems in general, number an inode when they
// load it: once memory pressure has made the kernel forget a card's file, it
// comes back under another number. There only its size and modification time
// can tell a changed file. A file system not named here is not trusted
// either: refusing a good file loses its copy, while a swapped card or a
// rewritten file shows, as a rule, in the size or the time as well.
bool file_system_keeps_identity(int fd) {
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

class PosixReadable final : public ReadableFile {
 public:
  PosixReadable(std::filesystem::path path, UniqueFd fd)
      : path_(std::move(path)), fd_(std::move(fd)) {}

  Status read(std::span<char> buffer, std::size_t* got) override {
    *got = 0;
    for (;;) {
      const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
      if (n >= 0) {
        *got = static_cast<std::size_t>(n);
        return Status::ok();
      }
      if (errno != EINTR) return os_error(last_os_error(), path_);
    }
  }

  Status stat(NativeStat* out) override {
    if (::fstat(fd_.get(), out) != 0) return os_error(last_os_error(), path_);
    return Status::ok();
  }

  void will_need([[maybe_unused]] std::uint64_t offset,
                 [[maybe_unused]] std::uint64_t length) override {
#if !defined(__APPLE__)
    ::posix_fadvise(fd_.get(), static_cast<off_t>(offset), static_cast<off_t>(length),
                    POSIX_FADV_WILLNEED);
#endif
  }

  void drop_cache() override {
#if !defined(__APPLE__)
    ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_DONTNEED);
#endif
  }

  bool keeps_identity() override { return file_system_keeps_identity(fd_.get()); }
  int native_fd() const override { return fd_.get(); }

 private:
  std::filesystem::path path_;
  UniqueFd fd_;
};

class PosixWritable final : public WritableFile {
 public:
  PosixWritable(std::filesystem::path path, int fd) : WritableFile(std::move(path)), fd_(fd) {}
  ~PosixWritable() override { discard(); }

  Status write(std::span<const char> bytes) override {
    if (!write_all(fd_, {bytes.data(), bytes.size()})) return os_error(last_os_error(), path());
    return Status::ok();
  }

  void start_writeback([[maybe_unused]] std::uint64_t offset,
                       [[maybe_unused]] std::uint64_t length) override {
#if defined(__linux__)
    ::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length),
                      SYNC_FILE_RANGE_WRITE);
#endif
  }

  Status finish(const NativeStat& like) override {
    // Permission bits are kept where the file system has them; FAT and exFAT
    // destinations refuse them, and that must not fail the copy. Never the
    // setuid, setgid or sticky bits of a file from a card.
    ::fchmod(fd_, like.st_mode & 0777);
#if defined(__APPLE__)
    const timespec times[2] = {like.st_atimespec, like.st_mtimespec};
#else
    const timespec times[2] = {like.st_atim, like.st_mtim};
#endif
    // The modification time is what later duplicate tests compare against.
    if (::futimens(fd_, times) != 0 || ::fsync(fd_) != 0) return os_error(last_os_error(), path());
    return Status::ok();
  }

  void discard() noexcept override {
    if (fd_ < 0) return;
    ::unlink(path().c_str());
    release();
  }

  void release() noexcept override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int native_fd() const override { return fd_; }

 private:
  int fd_;
};

class PosixFileSystem final : public FileSystem {
 public:
  Status open_for_reading(const std::filesystem::path& path, const ReadHints& hints,
                          std::unique_ptr<ReadableFile>* file) override {
    UniqueFd fd(open_regular_fd(path));
    if (!fd.valid()) return regular_file_error(path);
    if (hints.bypass_cache) {
#if defined(__APPLE__)
      ::fcntl(fd.get(), F_NOCACHE, 1);
#else
      ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
#endif
    }
#if !defined(__APPLE__)
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    *file = std::make_unique<PosixReadable>(path, std::move(fd));
    return Status::ok();
  }

  Status create_temporary(const std::filesystem::path& folder,
                          std::unique_ptr<WritableFile>* file) override {
    std::string name = (folder / temporary_copy_name("XXXXXX")).string();
    const int fd =
        ::mkostemps(name.data(), static_cast<int>(kTemporaryCopySuffix.size()), O_CLOEXEC);
    if (fd < 0) return os_error(last_os_error(), folder);
    ::flock(fd, LOCK_EX | LOCK_NB);
    *file = std::make_unique<PosixWritable>(std::filesystem::path(name), fd);
    return Status::ok();
  }

  Status rename(const std::filesystem::path& from, const std::filesystem::path& to,
                bool replace) override {
    int result = 0;
    if (replace) {
      result = ::rename(from.c_str(), to.c_str());
    } else {
#if defined(__linux__)
      result = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
      if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // The file system cannot refuse to replace (some FUSE ones): check first.
        struct stat st {};
        if (::lstat(to.c_str(), &st) == 0) {
          errno = EEXIST;
        } else {
          result = ::rename(from.c_str(), to.c_str());
        }
      }
#else
      result = ::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL);
#endif
    }
    if (result != 0) return os_error(last_os_error(), to);
    return Status::ok();
  }

  Status sync_folder(const std::filesystem::path& folder) override {
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid() || ::fsync(fd.get()) == 0) return Status::ok();
    const int error = errno;
    // File systems that cannot flush a folder say so; that is no failure.
    if (error == EINVAL || error == ENOTSUP || error == ENOSYS) {
      return Status::ok();
    }
    return os_error({error, std::generic_category()}, folder);
  }

  FolderListing list_folder(const std::filesystem::path& folder,
                            const std::function<bool(std::string_view name)>& wanted,
                            const ListOptions& options) override {
    return list_folder_natively(folder, wanted, options);
  }

  Status stat(const std::filesystem::path& path, FileInfo* info) override {
    return stat_natively(path, info);
  }

  Status remove_stale_copy(const std::filesystem::path& path, bool* removed) override {
    *removed = false;
    // A copy being created is locked within microseconds; one this young may
    // not be yet.
    constexpr time_t kMinAgeSeconds = 2;
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Status::ok();
    if (::time(nullptr) - st.st_ctime < kMinAgeSeconds) return Status::ok();
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return Status::ok();  // being written
    if (::unlink(path.c_str()) != 0) return os_error(last_os_error(), path);
    *removed = true;
    return Status::ok();
  }
};

}  // namespace

FileSystem& real_file_system() {
  static PosixFileSystem system;
  return system;
}

}  // namespace tarnlow
