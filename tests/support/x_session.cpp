/*
 * Runs a private X desktop out of child processes and works its windows through command-line
 * tools. Start-up goes in a fixed order: the server, then the window manager on the display number
 * the server reports, then a wait until the manager has announced itself. Later calls run a tool
 * with DISPLAY set for that child alone, and window pictures pass through temporary files. The two
 * child pids are the state that start-up and shutdown share; -1 means there is nothing to stop.
 */
#include "support/x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/fixtures.h"

namespace tarnlow::testing {
namespace {

// Starts argv with its outputs on /dev/null, or its error output on
// error_file; extra_fd stays open in the child under its own number.
pid_t start(const std::vector<std::string>& argv, int extra_fd = -1,
            const std::string& error_file = {}) {
  // The pointers borrow argv's strings and are gathered before the fork, so the child need not
  // allocate memory before exec. execvp needs the null at the end.
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    const int errors =
        error_file.empty() ? null : ::open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(errors >= 0 ? errors : null, 2);
    // The pipe was made close-on-exec. Clearing the flag in the child lets this one end survive
    // exec, while the read end still closes.
    if (extra_fd >= 0) ::fcntl(extra_fd, F_SETFD, 0);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  // A program that cannot be run is not reported here: the child exits with 127, and the caller
  // notices by its silence or by waitpid.
  return pid;
}

// Asks with SIGTERM, polls for up to 100 x 20 ms = 2 s, then kills and waits, so no zombie stays
// behind. The pid becomes -1, which makes a second call harmless. The guard matters because kill()
// takes 0 and -1 as whole groups of processes.
void stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

// A command of an X tool on display, ended when it hangs.
std::vector<std::string> x_command(const std::string& display, std::vector<std::string> argv) {
  // A tool that hangs is ended after 20 s and gives a status other than 0, like any failure.
  std::vector<std::string> command = {"timeout", "20", "env", "DISPLAY=" + display};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

}  // namespace

// The box spans all matches, connected or not: pixels at (7,2) and (3,5) give left 3, top 2, right
// 7, bottom 5. Blended edge pixels do not match.
std::optional<Screenshot::Box> Screenshot::find(std::uint32_t colour) const {
  std::optional<Box> box;
  const std::uint8_t r = colour >> 16 & 0xff, g = colour >> 8 & 0xff, b = colour & 0xff;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Rows follow each other without padding, 3 bytes a pixel: at width 100, pixel (2,1) starts
      // at (100 + 2) * 3 = 306.
      const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                              static_cast<std::size_t>(x)) *
                             3;
      if (rgb[at] != r || rgb[at + 1] != g || rgb[at + 2] != b) continue;
      if (!box) {
        box = Box{x, y, x, y};
      } else {
        box->left = std::min(box->left, x);
        box->right = std::max(box->right, x);
        box->top = std::min(box->top, y);
        box->bottom = std::max(box->bottom, y);
      }
    }
  }
  return box;
}

XSession::XSession() {
  // A desktop that fails to come up is tried again on a new display; the
  // reasons of every try are told when none works.
  std::string reasons;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string reason = try_start();
    if (reason.empty()) return;
    reasons += reason + "; ";
  }
  throw std::runtime_error("no desktop: " + reasons);
}

// Stops what it started before it returns a reason, so that the next try begins afresh. The
// destructor would not do it, as it does not run when the constructor throws.
std::string XSession::try_start() {
  // Xvfb picks a free display and writes its number to the pipe when it
  // accepts connections.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
  server_ = start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1440x900x24",
                   "-nolisten", "tcp"},
                  fds[1]);
  ::close(fds[1]);
  std::string number;
  pollfd ready{fds[0], POLLIN, 0};
  // The parent has closed its write end, so a server that dies gives end of file here at once. The
  // 10 s limit applies to each byte, not to the whole number.
  while (::poll(&ready, 1, 10000) > 0) {
    char c;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (number.empty()) {
    stop(server_);
    return "Xvfb did not start";
  }
  display_ = ":" + number;
  // The process id keeps tests that run at the same time out of each other's files.
  const std::string wm_errors = "/tmp/tarnlow-openbox-" + std::to_string(::getpid()) + ".txt";
  window_manager_ = start({"env", "DISPLAY=" + display_, "openbox", "--sm-disable"}, -1, wm_errors);
  // openbox sets the root window's _NET_SUPPORTING_WM_CHECK once it manages.
  bool ended = false;
  // At least 200 x 50 ms = 10 s in all, and longer by the time xprop itself takes.
  for (int i = 0; i < 200 && !ended; ++i) {
    const std::string out =
        run_program(x_command(display_, {"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}));
    if (out.find("window id") != std::string::npos) {
      std::filesystem::remove(wm_errors);
      return {};
    }
    // A successful waitpid reaps the child and frees its pid, so the member is reset at once;
    // stop() could otherwise signal an unrelated process.
    ended = ::waitpid(window_manager_, nullptr, WNOHANG) == window_manager_;
    if (ended) window_manager_ = -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The manager is a client of the server and goes first. Its error file is read after that, when
  // nothing more is written to it.
  stop(window_manager_);
  stop(server_);
  std::string said;
  {
    std::ifstream in(wm_errors);
    said.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::filesystem::remove(wm_errors);
  return "openbox " + std::string(ended ? "ended" : "did not start") + " on " + display_ + ": " +
         said;
}

XSession::~XSession() {
  stop(window_manager_);
  stop(server_);
}

// args must not be empty: the error message takes its first element.
std::string XSession::xdotool(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  int status = -1;
  std::string out = run_program(x_command(display_, argv), &status);
  if (status != 0) throw std::runtime_error("xdotool failed: " + args.front());
  return out;
}

// A failed search counts as not found yet and is repeated. With several matches the first line
// wins. The deadline is checked between searches, so one that hangs can overrun it by up to 20 s.
std::string XSession::wait_for_window(const std::string& title,
                                      std::chrono::seconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = -1;
    const std::string out = run_program(
        x_command(display_, {"xdotool", "search", "--onlyvisible", "--name", title}), &status);
    std::istringstream lines(out);
    std::string first;
    if (status == 0 && std::getline(lines, first) && !first.empty()) return first;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

Screenshot XSession::grab(const std::string& window) const {
  // xwd reads the window as it is; ImageMagick's import would raise it and
  // wait for an event that a managed window may never send.
  const std::string file = "/tmp/tarnlow-grab-" + std::to_string(::getpid()) + ".xwd";
  int status = -1;
  run_program(x_command(display_, {"xwd", "-silent", "-id", window, "-out", file}), &status);
  // When xwd fails, its status is kept and the empty picture leads to the throw below. The file is
  // removed before that check, so the throw leaves none behind.
  const std::string ppm =
      status == 0 ? run_program({"timeout", "20", "convert", "xwd:" + file, "-depth", "8", "ppm:-"},
                                &status)
                  : std::string();
  std::filesystem::remove(file);
  Screenshot shot;
  std::istringstream in(ppm);
  // The header's fields, with comments ("#" to the line's end) between.
  auto field = [&in] {
    std::string word;
    while (in >> std::ws && in.peek() == '#') in.ignore(1 << 20, '\n');
    in >> word;
    return word;
  };
  // Each call consumes one field, so the order must stay magic, width, height, maximum. Text that
  // is no number becomes 0 and is refused below.
  const std::string magic = field();
  shot.width = std::atoi(field().c_str());
  shot.height = std::atoi(field().c_str());
  const int max = std::atoi(field().c_str());
  // Exactly one byte is skipped: a pixel byte may itself have the value of a space or newline, and
  // skipping all white space would shift the picture.
  in.get();  // the one white space before the pixels
  // A maximum of 255 means one byte per sample, which the size computed below relies on.
  if (status != 0 || magic != "P6" || max != 255 || shot.width <= 0 || shot.height <= 0) {
    throw std::runtime_error("cannot grab window " + window);
  }
  shot.rgb.resize(static_cast<std::size_t>(shot.width) * static_cast<std::size_t>(shot.height) * 3);
  in.read(reinterpret_cast<char*>(shot.rgb.data()), static_cast<std::streamsize>(shot.rgb.size()));
  if (in.gcount() != static_cast<std::streamsize>(shot.rgb.size())) {
    throw std::runtime_error("short picture of window " + window);
  }
  return shot;
}

void XSession::save_screen(const std::string& path) const {
  run_quietly(x_command(display_, {"import", "-window", "root", path}));
}

// Unlike grab, a failing tool does not throw here but gives an empty text. Each step runs only if
// status is still 0 after the one before.
std::string XSession::read_text(const std::string& window, const Screenshot::Box& box) const {
  const std::string base = "/tmp/tarnlow-ocr-" + std::to_string(::getpid());
  int status = -1;
  run_program(x_command(display_, {"xwd", "-silent", "-id", window, "-out", base + ".xwd"}),
              &status);
  if (status == 0) {
    // Both edges belong to the box, hence the + 1: left 10, top 20, right 19, bottom 24 gives
    // "10x5+10+20".
    const std::string geometry = std::to_string(box.right - box.left + 1) + "x" +
                                 std::to_string(box.bottom - box.top + 1) + "+" +
                                 std::to_string(box.left) + "+" + std::to_string(box.top);
    // Twice the size, in grey: what the OCR reads best.
    run_program({"timeout", "20", "convert", "xwd:" + base + ".xwd", "-crop", geometry, "+repage",
                 "-resize", "200%", "-colorspace", "Gray", base + ".png"},
                &status);
  }
  const std::string text =
      status == 0 ? run_program({"timeout", "30", "tesseract", base + ".png", "-"}, &status) : "";
  std::filesystem::remove(base + ".xwd");
  std::filesystem::remove(base + ".png");
  return status == 0 ? text : std::string();
}

std::string XSession::ocr_unavailable() {
  return run_program({"sh", "-c", "command -v tesseract"}).empty()
             ? "tesseract is not installed (package tesseract-ocr)"
             : std::string();
}

// Changes this process's own environment, which children started later inherit. Nothing here
// restores it, and desktop must outlive those programs.
void use_display(const XSession& desktop) {
  ::setenv("DISPLAY", desktop.display().c_str(), 1);
  ::unsetenv("QT_QPA_PLATFORM");
  // Under AddressSanitizer: libxkbcommon-x11 (Qt's keyboard map on X11)
  // hands strndup names that end at their length, not at a zero byte, which
  // the strict string check takes for an overflow in the system library.
  if (const char* asan = std::getenv("ASAN_OPTIONS")) {
    // A copy, since setenv may invalidate the pointer getenv gave. The other options in the string
    // are kept.
    std::string options = asan;
    if (const auto at = options.find("strict_string_checks=1"); at != std::string::npos) {
      options.replace(at, std::strlen("strict_string_checks=1"), "strict_string_checks=0");
      ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    }
  }
}

// Names the first missing tool. tesseract is left to ocr_unavailable, as only read_text needs it.
std::string XSession::unavailable() {
  for (const char* tool : {"Xvfb", "openbox", "xdotool", "xprop", "xwd", "convert", "import"}) {
    if (run_program({"sh", "-c", std::string("command -v ") + tool}).empty()) {
      return std::string(tool) + " is not installed";
    }
  }
  return {};
}

}  // namespace tarnlow::testing
