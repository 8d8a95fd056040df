#include <windows.h>

#include "base/file_io.h"
#include "base/instance_lock.h"
#include "base/os.h"

namespace tarnlow {

InstanceLock::InstanceLock(const std::filesystem::path& settings_file)
    : path_(std::filesystem::path(settings_file) += ".lock") {
  // Opened without sharing: a second open fails until this handle closes,
  // which the system does when the process ends.
  HANDLE handle = CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
      outcome_ = Outcome::kHeld;
    } else {
      error_ = describe_error({static_cast<int>(error), std::system_category()}, path_);
    }
    return;
  }
  handle_ = handle;
  outcome_ = Outcome::kAcquired;
}

InstanceLock::~InstanceLock() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
}

}  // namespace tarnlow
