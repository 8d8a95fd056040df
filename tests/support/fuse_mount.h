// A FUSE driver run by a test in the foreground, as its own child process:
// the mount is waited for by watching the mount table, and the driver is
// ended by its own process id, never by a name that another test's driver
// might share.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tarnlow::testing {

class FuseMount {
 public:
  // Runs argv (a driver told to stay in the foreground) with its output on
  // /dev/null and waits until point is mounted; throws when the driver ends
  // first or the mount does not come within timeout.
  FuseMount(const std::vector<std::string>& argv, std::filesystem::path point,
            std::chrono::seconds timeout = std::chrono::seconds(10));
  // Unmounts (lazily) when still mounted, then waits for the driver to end,
  // killing it when it does not.
  ~FuseMount();
  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;

  const std::filesystem::path& point() const noexcept { return point_; }

  // Kills the driver at once, as a card pulled from its reader: every access
  // to the mount fails from then on.
  void kill_driver();

 private:
  // Waits until the driver has ended or timeout passed; true when it ended.
  bool wait_for_end(std::chrono::milliseconds timeout);

  std::filesystem::path point_;
  pid_t pid_ = -1;
  int pidfd_ = -1;  // becomes readable when the driver ends
};

// Whether point is a mount point now.
bool is_mounted(const std::filesystem::path& point);

}  // namespace tarnlow::testing
