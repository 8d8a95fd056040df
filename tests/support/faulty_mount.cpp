#include "support/faulty_mount.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

namespace tarnlow::testing {

bool is_mounted(const std::filesystem::path& point) {
  std::ifstream mounts("/proc/self/mountinfo");
  const std::string needle = " " + point.string() + " ";
  for (std::string line; std::getline(mounts, line);) {
    if (line.find(needle) != std::string::npos) return true;
  }
  return false;
}

std::string unique_label(const char* prefix) {
  static std::mt19937 random{std::random_device{}()};
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string label = prefix;
  for (int i = 0; i < 6; ++i) label += kChars[random() % 36];
  return label;
}

std::string FaultyMount::unavailable() {
  if (::geteuid() != 0) return "FUSE mounts in tests need root";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse is missing";
  return {};
}

FaultyMount::FaultyMount(const std::filesystem::path& program,
                         const std::filesystem::path& backing, const std::filesystem::path& point)
    : point_(point) {
  std::filesystem::create_directories(point);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::execl(program.c_str(), program.c_str(), backing.c_str(), point.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!is_mounted(point)) {
    if (std::chrono::steady_clock::now() > deadline || ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
      throw std::runtime_error("the faulty file system did not mount at " + point.string());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

FaultyMount::~FaultyMount() {
  if (is_mounted(point_)) ::umount2(point_.c_str(), MNT_DETACH);
  if (pid_ > 0) {
    // Unmounted, the file system ends by itself; a stuck one is killed.
    for (int i = 0; i < 100 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (::kill(pid_, SIGKILL) == 0) ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove(point_, ec);
}

}  // namespace tarnlow::testing
