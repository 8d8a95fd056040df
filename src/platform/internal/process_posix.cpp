#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <utility>

#include "base/os.h"
#include "platform/internal/process.h"

extern char** environ;

namespace tarnlow::platform {
namespace {

// Closes whatever ends are still open on every return path. A closed end is -1, which makes
// closing twice harmless and tells the poll loop in run_process() what is left.
struct Pipe {
  int fds[2] = {-1, -1};
  ~Pipe() {
    close_end(0);
    close_end(1);
  }
  void close_end(int i) {
    if (fds[i] >= 0) ::close(std::exchange(fds[i], -1));
  }
};

// argv as exec wants it; the strings stay owned by argv.
std::vector<char*> exec_args(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  // exec finds the end of the arguments by this null pointer.
  args.push_back(nullptr);
  return args;
}

}  // namespace

bool find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    // An empty PATH entry means the current folder: "/usr/bin::/bin" tries "/usr/bin", "." and
    // "/bin".
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
  }
  return false;
}

bool start_detached(const std::vector<std::string>& argv, std::string* error) {
  if (argv.empty()) {
    *error = "no program given";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own session: the viewer outlives us and never gets our terminal's
  // interrupt.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::vector<char*> args = exec_args(argv);
  pid_t pid = 0;
  // The error comes back as the return value and not in errno, so spawned is what gets turned into
  // text.
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    *error = argv[0] + ": " + os_error_text(spawned);
    return false;
  }
  // Collected when it ends, so that it never stays a zombie.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

bool run_process(const std::vector<std::string>& argv, const ProcessOptions& options,
                 ProcessResult* result, std::string* error) {
  *result = {};
  if (argv.empty()) {
    *error = "no program given";
    return false;
  }
  Pipe in, out, err;
  // O_CLOEXEC drops the original descriptors at exec, leaving the child just the copies made on 0,
  // 1 and 2. If it kept the write end of its own input, it would never see that input end.
  if (::pipe2(in.fds, O_CLOEXEC) != 0 || ::pipe2(out.fds, O_CLOEXEC) != 0 ||
      ::pipe2(err.fds, O_CLOEXEC) != 0) {
    *error = os_error_text(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.fds[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fds[1], 2);
  std::vector<char*> args = exec_args(argv);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    *error = argv[0] + ": " + os_error_text(spawned);
    return false;
  }
  in.close_end(0);
  out.close_end(1);
  err.close_end(1);

  // Feed the input and drain both outputs together, so that a tool that
  // writes much to one never blocks on the other.
  std::string_view pending_input = options.input;
  // With nothing to send, the tool sees the end of its input at once instead of waiting for it.
  if (pending_input.empty()) in.close_end(1);
  // A tool that exits before reading its input would raise SIGPIPE in this
  // thread; hold it and take it back afterwards instead.
  sigset_t pipe_signal, saved_mask;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &saved_mask);
  const auto deadline = options.timeout ? std::chrono::steady_clock::now() + *options.timeout
                                        : std::chrono::steady_clock::time_point::max();
  bool timed_out = false;
  std::array<char, 4096> buffer{};
  while (out.fds[0] >= 0 || err.fds[0] >= 0) {
    std::array<pollfd, 3> polled{};
    nfds_t count = 0;
    for (int fd : {out.fds[0], err.fds[0]}) {
      if (fd >= 0) polled[count++] = {fd, POLLIN, 0};
    }
    if (in.fds[1] >= 0) polled[count++] = {in.fds[1], POLLOUT, 0};
    // Computed anew each round, so that output arriving does not extend the limit: with 30 s
    // allowed and 12 s gone, poll() waits at most 18000 ms. Without a timeout, -1 waits for as
    // long as it takes.
    int wait_ms = -1;
    if (options.timeout) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(left.count());
    }
    if (::poll(polled.data(), count, wait_ms) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      // A hangup also sets revents, without being asked for; the read below then returns 0 and
      // closes that end.
      if (polled[i].revents == 0) continue;
      if (polled[i].fd == in.fds[1]) {
        const ssize_t put = ::write(in.fds[1], pending_input.data(), pending_input.size());
        if (put > 0) pending_input.remove_prefix(static_cast<std::size_t>(put));
        // A failed write, as when the tool has closed its input, ends the feeding but not the run:
        // its outputs are still read.
        if (put < 0 || pending_input.empty()) in.close_end(1);
        continue;
      }
      const ssize_t got = ::read(polled[i].fd, buffer.data(), buffer.size());
      if (got > 0) {
        (polled[i].fd == out.fds[0] ? result->out : result->err)
            .append(buffer.data(), static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        (polled[i].fd == out.fds[0] ? out : err).close_end(0);
      }
    }
  }
  // Takes a pending SIGPIPE without waiting for one. This has to come before the old mask returns,
  // since unblocking would deliver the signal.
  const timespec no_wait{0, 0};
  while (::sigtimedwait(&pipe_signal, nullptr, &no_wait) > 0) {
  }
  ::pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
  // Killed before waitpid(), which would otherwise last as long as the tool does.
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) {
    *error = argv[0] + ": no answer within the time limit";
    return false;
  }
  // A tool ended by a signal gets a code as a shell would give it: signal 9 becomes 137.
  result->exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

}  // namespace tarnlow::platform
