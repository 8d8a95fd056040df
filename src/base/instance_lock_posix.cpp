#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_io.h"
#include "base/instance_lock.h"
#include "base/os.h"

namespace tarnlow {

InstanceLock::InstanceLock(const std::filesystem::path& settings_file)
    : path_(std::filesystem::path(settings_file) += ".lock") {
  // Never through a link: the lock file is ours to create, not to follow.
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) {
    error_ = describe_error(last_os_error(), path_);
    return;
  }
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
    outcome_ = Outcome::kAcquired;
    return;
  }
  const int error = errno;
  ::close(fd_);
  fd_ = -1;
  if (error == EWOULDBLOCK) {
    outcome_ = Outcome::kHeld;
  } else {
    error_ = describe_error({error, std::generic_category()}, path_);
  }
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);  // lets go of the lock; the file stays for the next start
}

}  // namespace tarnlow
