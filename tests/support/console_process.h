// The console program as a process of its own, watched through its log file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace tarnlow::testing {

class ConsoleProcess {
 public:
  // Starts program with working folder cwd; its standard error goes to
  // cwd/console.txt.
  ConsoleProcess(const std::filesystem::path& program, const std::filesystem::path& cwd);
  // Kills the process if it still runs.
  ~ConsoleProcess();
  ConsoleProcess(const ConsoleProcess&) = delete;
  ConsoleProcess& operator=(const ConsoleProcess&) = delete;

  // The log file's text (cwd/logs/tarnlow.log).
  std::string log() const;
  // Waits until the log holds text `count` times; false on timeout.
  bool wait_for_log(const std::string& text, std::chrono::seconds timeout, int count = 1) const;
  void signal(int signal_number) const;
  // Waits for the end; the exit code, or -1 on timeout or a death by signal.
  int wait_exit(std::chrono::seconds timeout);

 private:
  std::filesystem::path cwd_;
  pid_t pid_ = -1;
};

}  // namespace tarnlow::testing
