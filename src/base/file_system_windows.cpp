/*
 * Carries out the copy's file operations with Win32 calls and serves them through one process-wide
 * object. A new copy comes out of create_temporary as an open hidden file that the caller writes
 * and then passes to finish, which sets its times, flushes it and closes its handle. Only after
 * that can it be renamed, since the handle shares nothing while it is open. The caller then calls
 * release to keep the file; a copy destroyed before that goes through discard, which deletes it by
 * its temporary name.
 */
#include <windows.h>

#include <random>
#include <string>
#include <system_error>

#include "base/file_io.h"
#include "base/file_system.h"
#include "base/os.h"
#include "base/temporary_copy_name.h"

namespace tarnlow {
namespace {

// Six characters out of 62 give about 57 billion names. The generator is per thread, so threads
// making copies at once need no lock here.
std::string random_suffix() {
  static thread_local std::mt19937 generator{std::random_device{}()};
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // Both bounds are included: index 61 is the final '9', and 62 would be the string's terminating
  // null.
  std::uniform_int_distribution<int> pick(0, 61);
  std::string suffix;
  for (int i = 0; i < 6; ++i) suffix.push_back(kChars[pick(generator)]);
  return suffix;
}

class WindowsReadable final : public ReadableFile {
 public:
  WindowsReadable(std::filesystem::path path, UniqueHandle handle)
      : path_(std::move(path)), handle_(std::move(handle)) {}

  Status read(std::span<char> buffer, std::size_t* got) override {
    // At the end of the file ReadFile succeeds with n left at 0, which is how *got tells the
    // caller to stop.
    DWORD n = 0;
    if (!ReadFile(handle_.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
      *got = 0;
      return os_error(last_os_error(), path_);
    }
    *got = n;
    return Status::ok();
  }

  Status stat(NativeStat* out) override {
    // Asked of the handle, not the path, so the answer stays with the opened file even if the name
    // comes to mean another.
    if (!GetFileInformationByHandle(handle_.get(), out)) return os_error(last_os_error(), path_);
    return Status::ok();
  }

  // Caching is settled by the flags given at opening, so neither hint has work to do later.
  void will_need(std::uint64_t /*offset*/, std::uint64_t /*length*/) override {}
  void drop_cache() override {}

 private:
  std::filesystem::path path_;
  UniqueHandle handle_;
};

// On Windows the copy's open handle is its lock: a file open without
// FILE_SHARE_DELETE cannot be deleted by a sweep.
class WindowsWritable final : public WritableFile {
 public:
  WindowsWritable(std::filesystem::path path, UniqueHandle handle)
      : WritableFile(std::move(path)), handle_(std::move(handle)) {}
  ~WindowsWritable() override { discard(); }

  Status write(std::span<const char> bytes) override {
    DWORD put = 0;
    const auto size = static_cast<DWORD>(bytes.size());
    if (!WriteFile(handle_.get(), bytes.data(), size, &put, nullptr) || put != size) {
      return os_error(last_os_error(), path());
    }
    return Status::ok();
  }

  void start_writeback(std::uint64_t /*offset*/, std::uint64_t /*length*/) override {}

  Status finish(const NativeStat& like) override {
    const FILETIME accessed = like.ftLastAccessTime;
    const FILETIME written = like.ftLastWriteTime;
    // The modification time is what later duplicate tests compare against.
    if (!SetFileTime(handle_.get(), nullptr, &accessed, &written) ||
        !FlushFileBuffers(handle_.get())) {
      return os_error(last_os_error(), path());
    }
    // release() empties handle_ first, so a failed close is not tried again by discard() or the
    // destructor.
    if (!CloseHandle(handle_.release())) return os_error(last_os_error(), path());
    // A file the camera locked stays locked in the backup, as it would in a
    // copy made by Explorer.
    if ((like.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        !SetFileAttributesW(path().c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY)) {
      return os_error(last_os_error(), path());
    }
    return Status::ok();
  }

  void discard() noexcept override {
    if (gone_) return;
    // The order matters: the handle denies delete sharing, so DeleteFileW would fail while it is
    // open, and it also refuses a file still marked read-only.
    handle_.reset();
    SetFileAttributesW(path().c_str(), FILE_ATTRIBUTE_NORMAL);  // a read-only copy
    DeleteFileW(path().c_str());
    gone_ = true;
  }

  void release() noexcept override {
    handle_.reset();
    gone_ = true;
  }

 private:
  UniqueHandle handle_;
  // Kept apart from handle_, because finish() empties the handle while the file must still be
  // deleted if the copy is given up before release().
  bool gone_ = false;
};

class WindowsFileSystem final : public FileSystem {
 public:
  Status open_for_reading(const std::filesystem::path& path, const ReadHints& hints,
                          std::unique_ptr<ReadableFile>* file) override {
    // Unbuffered reads go to the device; they need sector-aligned buffers
    // and sizes, which the caller gives.
    const DWORD flags =
        FILE_FLAG_SEQUENTIAL_SCAN | (hints.bypass_cache ? FILE_FLAG_NO_BUFFERING : 0);
    // With deny_writers the opening also fails when someone already has the file open for writing.
    const DWORD share = FILE_SHARE_READ | (hints.deny_writers ? 0 : FILE_SHARE_WRITE);
    UniqueHandle handle(
        CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, flags, nullptr));
    if (!handle.valid()) return os_error(last_os_error(), path);
    // Folders have failed by now, as CreateFileW opens them only with FILE_FLAG_BACKUP_SEMANTICS;
    // this turns away pipes and consoles.
    if (GetFileType(handle.get()) != FILE_TYPE_DISK) {
      return Status::error("not a regular file: '" + path.string() + "'",
                           std::make_error_code(std::errc::invalid_argument));
    }
    *file = std::make_unique<WindowsReadable>(path, std::move(handle));
    return Status::ok();
  }

  Status create_temporary(const std::filesystem::path& folder,
                          std::unique_ptr<WritableFile>* file) override {
    std::filesystem::path name;
    UniqueHandle handle;
    // Only a name already taken earns another try with a fresh suffix; a full disk or a missing
    // folder would fail the same way each time.
    for (int attempt = 0; attempt < 100 && !handle.valid(); ++attempt) {
      name = folder / temporary_copy_name(random_suffix());
      handle.reset(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_HIDDEN, nullptr));
      if (!handle.valid() && GetLastError() != ERROR_FILE_EXISTS) {
        return os_error(last_os_error(), folder);
      }
    }
    if (!handle.valid()) return os_error(last_os_error(), folder);
    *file = std::make_unique<WindowsWritable>(name, std::move(handle));
    return Status::ok();
  }

  Status rename(const std::filesystem::path& from, const std::filesystem::path& to,
                bool replace) override {
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a slow
    // copy that could be seen half done.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!MoveFileExW(from.c_str(), to.c_str(), flags)) {
      const DWORD error = GetLastError();
      // Both codes become the one portable value, so callers can test for file_exists as they do
      // on POSIX.
      if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
        return os_error(std::make_error_code(std::errc::file_exists), to);
      }
      return os_error({static_cast<int>(error), std::system_category()}, to);
    }
    return Status::ok();
  }

  Status sync_folder(const std::filesystem::path& /*folder*/) override { return Status::ok(); }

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
    // A copy being written is open without delete sharing: the deletion fails.
    if (DeleteFileW(path.c_str())) {
      *removed = true;
      return Status::ok();
    }
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_FILE_NOT_FOUND ||
        error == ERROR_PATH_NOT_FOUND) {
      return Status::ok();
    }
    return os_error({static_cast<int>(error), std::system_category()}, path);
  }
};

}  // namespace

FileSystem& real_file_system() {
  // Built on first use, which C++ makes thread-safe; it has no fields, so threads can share it
  // without a lock.
  static WindowsFileSystem system;
  return system;
}

}  // namespace tarnlow
