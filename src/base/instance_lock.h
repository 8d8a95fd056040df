// One Tarnlow per settings file: two programs on one file would each write
// their whole map over the other's changes, and two monitors on one card
// would copy it twice.
#pragma once

#include <filesystem>
#include <string>

namespace tarnlow {

// The lock file "{settings file}.lock" beside the settings file, held
// (flock on POSIX, an unshared handle on Windows) for the object's life.
// The system lets go of it when the process ends, however it ends, so a
// crash leaves no stale lock behind.
class InstanceLock {
 public:
  enum class Outcome {
    kAcquired,  // this process holds the lock
    kHeld,      // another process holds it
    kUnusable,  // the lock file cannot be made (a read-only folder)
  };

  explicit InstanceLock(const std::filesystem::path& settings_file);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  Outcome outcome() const noexcept { return outcome_; }
  // Why the lock file could not be used (kUnusable).
  const std::string& error() const noexcept { return error_; }
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
  Outcome outcome_ = Outcome::kUnusable;
  std::string error_;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// The line a second start prints: "Tarnlow is already running with the
// settings file {file}."
std::string already_running_message(const std::filesystem::path& settings_file);

}  // namespace tarnlow
