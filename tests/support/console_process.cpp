/*
 * Starts a program as a child process and follows it through its log file, signals and exit code.
 * pid_ ties the methods together: it is positive until wait_exit() has collected the child and -1
 * from then on, which turns signal() and the destructor's kill into no-ops.
 */
#include "support/console_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace tarnlow::testing {

ConsoleProcess::ConsoleProcess(const std::filesystem::path& program,
                               const std::filesystem::path& cwd)
    : cwd_(cwd) {
  const std::string console = (cwd / "console.txt").string();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Opened before chdir, because a relative cwd makes this path relative to the parent's folder.
    const int fd = ::open(console.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) ::dup2(fd, 2);
    // _exit leaves the child without running exit handlers or flushing buffers copied from the
    // test process.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
}

ConsoleProcess::~ConsoleProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string ConsoleProcess::log() const {
  std::ifstream in(cwd_ / "logs" / "tarnlow.log", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool ConsoleProcess::wait_for_log(const std::string& text, std::chrono::seconds timeout,
                                  int count) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // The whole log is read again each round; a file not yet created reads as empty, so waiting
    // can begin before the program opens it.
    const std::string now = log();
    int found = 0;
    // Stepping by one counts overlapping matches too: "aa" is found twice in "aaa".
    for (auto at = now.find(text); at != std::string::npos; at = now.find(text, at + 1)) ++found;
    if (found >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void ConsoleProcess::signal(int signal_number) const {
  if (pid_ > 0) ::kill(pid_, signal_number);
}

int ConsoleProcess::wait_exit(std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // Once collected, the process number may be given to another process, so it must not be
      // signalled again.
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

}  // namespace tarnlow::testing
