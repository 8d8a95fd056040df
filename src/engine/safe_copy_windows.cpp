#include <windows.h>

#include <functional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "base/file_io.h"
#include "base/os.h"
#include "base/temporary_copy_name.h"
#include "engine/internal/copy_parts.h"
#include "engine/internal/safe_copy.h"

namespace tarnlow::engine {
namespace {

std::string random_suffix() {
  static thread_local std::mt19937 generator{std::random_device{}()};
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uniform_int_distribution<int> pick(0, 61);
  std::string suffix;
  for (int i = 0; i < 6; ++i) suffix.push_back(kChars[pick(generator)]);
  return suffix;
}

}  // namespace

// On Windows the copy's open handle is its lock: a file open without
// FILE_SHARE_DELETE cannot be deleted by a sweep.
void TempCopy::discard() noexcept {
  if (!path_.empty()) {
    SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_NORMAL);  // a read-only copy
    DeleteFileW(path_.c_str());
  }
  path_.clear();
}

void TempCopy::release() noexcept { path_.clear(); }

TempCopy::~TempCopy() { discard(); }

TempCopy::TempCopy(TempCopy&& other) noexcept
    : path_(std::move(other.path_)), lock_fd_(other.lock_fd_) {
  other.path_.clear();
}

TempCopy& TempCopy::operator=(TempCopy&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

namespace internal {

Status SourceFile::open(const std::filesystem::path& path, const FileInfo& scanned) {
  path_ = path;
  scanned_ = scanned;
  handle_.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!handle_.valid()) return os_error(last_os_error(), path);
  if (GetFileType(handle_.get()) != FILE_TYPE_DISK) {
    return Status::error("not a regular file: '" + path.string() + "'",
                         std::make_error_code(std::errc::invalid_argument));
  }
  if (!GetFileInformationByHandle(handle_.get(), &info_)) return os_error(last_os_error(), path);
  return Status::ok();
}

Status SourceFile::read(std::span<char> buffer, std::size_t* got) {
  DWORD n = 0;
  if (!ReadFile(handle_.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
    *got = 0;
    return Status::error("reading the source failed: " + describe_error(last_os_error(), path_));
  }
  *got = n;
  return Status::ok();
}

Status SourceFile::check_whole(std::uintmax_t done) const {
  if (done != scanned_.size) {
    return Status::error("the source gave " + std::to_string(done) + " of its " +
                         std::to_string(scanned_.size) + " bytes: '" + path_.string() + "'");
  }
  return Status::ok();
}

Status CopyWriter::create(const std::filesystem::path& folder) {
  std::filesystem::path name;
  for (int attempt = 0; attempt < 100 && !handle_.valid(); ++attempt) {
    name = folder / temporary_copy_name(random_suffix());
    handle_.reset(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_HIDDEN, nullptr));
    if (!handle_.valid() && GetLastError() != ERROR_FILE_EXISTS) {
      return os_error(last_os_error(), folder);
    }
  }
  if (!handle_.valid()) return os_error(last_os_error(), folder);
  temp_ = TempCopy{name, -1};
  return Status::ok();
}

Status CopyWriter::write_failed() const {
  return Status::error("writing the copy failed: " + describe_error(last_os_error(), temp_.path()));
}

Status CopyWriter::write(std::span<const char> piece) {
  DWORD put = 0;
  const auto size = static_cast<DWORD>(piece.size());
  if (!WriteFile(handle_.get(), piece.data(), size, &put, nullptr) || put != size) {
    return write_failed();
  }
  written_ += put;
  return Status::ok();
}

Status CopyWriter::copy_from(SourceFile& source, const std::stop_token& cancel,
                             const std::function<void(std::uintmax_t)>& copied,
                             std::uintmax_t* done) {
  std::vector<char> buffer(kCopyBlock);
  *done = 0;
  for (;;) {
    if (cancel.stop_requested()) {
      return os_error(std::make_error_code(std::errc::operation_canceled), source.path());
    }
    std::size_t got = 0;
    if (Status status = source.read(buffer, &got); !status.is_ok()) return status;
    if (got == 0) return Status::ok();
    if (Status status = write({buffer.data(), got}); !status.is_ok()) return status;
    *done += got;
    if (copied) copied(*done);
  }
}

Status CopyWriter::finish(const SourceFile& source, TempCopy* copy) {
  const FILETIME accessed = source.info_.ftLastAccessTime;
  const FILETIME written = source.info_.ftLastWriteTime;
  // The modification time is what later duplicate tests compare against.
  if (!SetFileTime(handle_.get(), nullptr, &accessed, &written) ||
      !FlushFileBuffers(handle_.get())) {
    return os_error(last_os_error(), temp_.path());
  }
  if (!CloseHandle(handle_.release())) return os_error(last_os_error(), temp_.path());
  // A file the camera locked stays locked in the backup, as it would in a
  // copy made by Explorer.
  if ((source.info_.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      !SetFileAttributesW(temp_.path().c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY)) {
    return os_error(last_os_error(), temp_.path());
  }
  *copy = std::move(temp_);
  return Status::ok();
}

}  // namespace internal

void remove_stale_copies(const std::vector<std::string>& paths) {
  // A copy being written is open without delete sharing: the deletion fails.
  for (const std::string& path : paths) DeleteFileW(utf8_path(path).c_str());
}

Status place_copy(TempCopy& copy, const std::filesystem::path& target, bool replace) {
  // Shown under its real name; read-only stays.
  const DWORD attributes = GetFileAttributesW(copy.path().c_str());
  const DWORD shown = attributes == INVALID_FILE_ATTRIBUTES
                          ? FILE_ATTRIBUTE_NORMAL
                          : attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN);
  SetFileAttributesW(copy.path().c_str(), shown == 0 ? FILE_ATTRIBUTE_NORMAL : shown);
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!MoveFileExW(copy.path().c_str(), target.c_str(), flags)) {
    const DWORD error = GetLastError();
    SetFileAttributesW(copy.path().c_str(),
                       attributes == INVALID_FILE_ATTRIBUTES ? FILE_ATTRIBUTE_HIDDEN : attributes);
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
      return os_error(std::make_error_code(std::errc::file_exists), target);
    }
    return os_error({static_cast<int>(error), std::system_category()}, target);
  }
  copy.release();
  return Status::ok();
}

}  // namespace tarnlow::engine
