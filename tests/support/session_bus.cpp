/*
 * Runs a private dbus-daemon and a notification program on it. The constructor reads the daemon's
 * address and process id from its output, hands the address to the program through the
 * environment, and waits for the ready file beside the record file. From then on shown() only
 * reads the record file. The destructor ends the program before the bus it is connected to.
 */
#include "support/session_bus.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tarnlow::testing {

NotificationBus::NotificationBus(const std::filesystem::path& service,
                                 const std::filesystem::path& record)
    : record_(record) {
  int status = -1;
  // A bus of its own, on a socket of its own, forked off: its address and
  // process id, one a line.
  const std::string out = run_program(
      {"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"}, &status);
  std::istringstream lines(out);
  std::string pid;
  std::getline(lines, address_);
  std::getline(lines, pid);
  if (status != 0 || address_.empty() || pid.empty()) {
    throw std::runtime_error("dbus-daemon did not start: " + out);
  }
  daemon_ = static_cast<pid_t>(std::stol(pid));

  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // The inherited address is dropped, because with two entries of one name a lookup usually
    // finds the first.
    if (std::string_view(*entry).starts_with("DBUS_SESSION_BUS_ADDRESS=")) continue;
    environment.emplace_back(*entry);
  }
  environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + address_);
  environment.push_back("QT_QPA_PLATFORM=offscreen");
  std::vector<char*> envp;
  // Pointers are taken only after the last push_back, since growth of the vector may move the
  // strings.
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = service.string();
  std::string file = record.string();
  char* argv[] = {program.data(), file.data(), nullptr};
  if (::posix_spawn(&service_, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
    throw std::runtime_error("cannot start " + program);
  }
  const auto ready = std::filesystem::path(record.string() + ".ready");
  // At most 200 waits of 25 ms, about 5 seconds. A ready file left from an earlier run would end
  // the wait at once, so record should be a fresh path.
  for (int i = 0; i < 200 && !std::filesystem::exists(ready); ++i) {
    if (::waitpid(service_, &status, WNOHANG) == service_) {
      service_ = -1;
      throw std::runtime_error("the notification service ended at its start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (!std::filesystem::exists(ready))
    throw std::runtime_error("the notification service is not up");
}

NotificationBus::~NotificationBus() {
  if (service_ > 0) {
    ::kill(service_, SIGTERM);
    ::waitpid(service_, nullptr, 0);
  }
  // The daemon forked itself off and is not a child of this process, so it can be signalled but
  // not waited for.
  if (daemon_ > 0) ::kill(daemon_, SIGTERM);
}

std::vector<std::string> NotificationBus::shown() const {
  std::vector<std::string> lines;
  std::ifstream in(record_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string NotificationBus::unavailable() {
  int status = -1;
  run_program({"dbus-daemon", "--version"}, &status);
  return status == 0 ? std::string() : "dbus-daemon is not installed (package dbus-daemon)";
}

}  // namespace tarnlow::testing
