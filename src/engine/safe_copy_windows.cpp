#include <windows.h>

#include <functional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "engine/internal/temporary_copy_name.h"
#include "engine/safe_copy.h"
#include "settings/os.h"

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

IoStatus copy_to_temp(const std::filesystem::path& source, const FileInfo& scanned,
                      const std::filesystem::path& folder, TempCopy* copy, std::stop_token cancel,
                      const std::function<void(std::uintmax_t)>& copied) {
  const UniqueHandle in(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in.valid()) return os_error(last_os_error(), source);
  if (GetFileType(in.get()) != FILE_TYPE_DISK) {
    return IoStatus::error("not a regular file: '" + source.string() + "'",
                           std::make_error_code(std::errc::invalid_argument));
  }
  BY_HANDLE_FILE_INFORMATION source_info{};
  if (!GetFileInformationByHandle(in.get(), &source_info)) return os_error(last_os_error(), source);
  const FILETIME accessed = source_info.ftLastAccessTime;
  const FILETIME written = source_info.ftLastWriteTime;

  UniqueHandle out;
  std::filesystem::path name;
  for (int attempt = 0; attempt < 100 && !out.valid(); ++attempt) {
    name = folder / temporary_copy_name(random_suffix());
    out.reset(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_HIDDEN, nullptr));
    if (!out.valid() && GetLastError() != ERROR_FILE_EXISTS) {
      return os_error(last_os_error(), folder);
    }
  }
  if (!out.valid()) return os_error(last_os_error(), folder);
  TempCopy temp{name, -1};

  std::vector<char> buffer(kCopyBlock);
  const auto block = static_cast<DWORD>(buffer.size());
  std::uintmax_t done = 0;
  for (;;) {
    if (cancel.stop_requested())
      return os_error(std::make_error_code(std::errc::operation_canceled), source);
    DWORD got = 0;
    if (!ReadFile(in.get(), buffer.data(), block, &got, nullptr)) {
      return IoStatus::error("reading the source failed: " +
                             describe_error(last_os_error(), source));
    }
    if (got == 0) break;
    DWORD put = 0;
    if (!WriteFile(out.get(), buffer.data(), got, &put, nullptr) || put != got) {
      return IoStatus::error("writing the copy failed: " + describe_error(last_os_error(), name));
    }
    done += got;
    if (copied) copied(done);
  }
  if (done != scanned.size) {
    return IoStatus::error("the source gave " + std::to_string(done) + " of its " +
                           std::to_string(scanned.size) + " bytes: '" + source.string() + "'");
  }
  // The modification time is what later duplicate tests compare against.
  if (!SetFileTime(out.get(), nullptr, &accessed, &written) || !FlushFileBuffers(out.get())) {
    return os_error(last_os_error(), name);
  }
  if (!CloseHandle(out.release())) return os_error(last_os_error(), name);
  // A file the camera locked stays locked in the backup, as it would in a
  // copy made by Explorer.
  if ((source_info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      !SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY)) {
    return os_error(last_os_error(), name);
  }
  *copy = std::move(temp);
  return IoStatus::ok();
}

void remove_stale_copies(const std::vector<std::string>& paths) {
  // A copy being written is open without delete sharing: the deletion fails.
  for (const std::string& path : paths) DeleteFileW(std::filesystem::path(path).c_str());
}

IoStatus place_copy(TempCopy& copy, const std::filesystem::path& target, bool replace) {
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
  return IoStatus::ok();
}

}  // namespace tarnlow::engine
