/*
 * Starts a mount driver as a child process and ties it to the life of an object. The constructor
 * forks, then sleeps in poll on the mount table and the pidfd until the mount shows, the driver
 * ends or time runs out. When that fails it kills and reaps the child itself, because no
 * destructor runs for an object whose constructor threw. The destructor unmounts first and then
 * uses the same wait_for_end and kill_driver pair.
 */
#include "support/fuse_mount.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace tarnlow::testing {

bool is_mounted(const std::filesystem::path& point) {
  std::ifstream mounts("/proc/self/mountinfo");
  // The spaces on both sides make the whole field match, so /tmp/a is not found in a line for
  // /tmp/ab.
  const std::string needle = " " + point.string() + " ";
  for (std::string line; std::getline(mounts, line);) {
    if (line.find(needle) != std::string::npos) return true;
  }
  return false;
}

FuseMount::FuseMount(const std::vector<std::string>& argv, std::filesystem::path point,
                     std::chrono::seconds timeout)
    : point_(std::move(point)) {
  std::filesystem::create_directories(point_);
  // Opened before the driver starts, so that its mount is a change seen here.
  const int table = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (table < 0) throw std::runtime_error("the mount table cannot be read");
  // Built before the fork, so that the child has only system calls left to make before exec. The
  // pointers borrow from argv, which outlives them.
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) {
    ::close(table);
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool ended = false;
  while (!is_mounted(point_) && !ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // The table signals every change of mounts; the pidfd, the driver's end.
    pollfd events[2] = {{table, POLLPRI, 0}, {pidfd_, POLLIN, 0}};
    ::poll(events, pidfd_ >= 0 ? 2 : 1, static_cast<int>(left.count()));
    ended = pidfd_ >= 0 && (events[1].revents & POLLIN) != 0;
    char buffer[4096];
    ::lseek(table, 0, SEEK_SET);  // re-arms the change notification
    while (::read(table, buffer, sizeof buffer) > 0) {
    }
  }
  ::close(table);
  // The table is asked once more, since the mount may have come just as the loop gave up.
  if (!is_mounted(point_)) {
    kill_driver();
    wait_for_end(std::chrono::seconds(5));
    if (pidfd_ >= 0) ::close(pidfd_);
    throw std::runtime_error(argv[0] + " did not mount " + point_.string());
  }
}

FuseMount::~FuseMount() {
  if (is_mounted(point_)) ::umount2(point_.c_str(), MNT_DETACH);
  // Unmounted, the driver ends by itself; a stuck one is killed.
  if (!wait_for_end(std::chrono::seconds(2))) {
    kill_driver();
    wait_for_end(std::chrono::seconds(5));
  }
  if (pidfd_ >= 0) ::close(pidfd_);
  std::error_code ec;
  std::filesystem::remove(point_, ec);
}

void FuseMount::kill_driver() {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

bool FuseMount::wait_for_end(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return true;
  if (pidfd_ >= 0) {
    pollfd ended{pidfd_, POLLIN, 0};
    if (::poll(&ended, 1, static_cast<int>(timeout.count())) <= 0) return false;
  }
  if (::waitpid(pid_, nullptr, pidfd_ >= 0 ? 0 : WNOHANG) != pid_) return false;
  // A reaped id can be given to another process; -1 keeps kill_driver from signalling it and makes
  // later waits return at once.
  pid_ = -1;
  return true;
}

}  // namespace tarnlow::testing
