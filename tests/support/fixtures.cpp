/*
 * Helpers the tests share: they find the media fixtures, read tab-separated tables, run outside
 * programs and make a small JPEG. Both runners fork, look the program up in PATH and wait for it
 * to end; run_program() returns what it printed, while run_quietly() discards that and returns the
 * exit code. With either, a program that cannot be started ends with code 127.
 */
#include "support/fixtures.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tarnlow::testing {

std::filesystem::path media_fixtures() {
  const char* shared = std::getenv("TARNLOW_SHARED_DIR");
  if (shared == nullptr) return {};
  const auto media = std::filesystem::path(shared) / "fixtures" / "media";
  // With an error code passed in, a folder that cannot be examined gives an empty path instead of
  // an exception.
  std::error_code ec;
  return std::filesystem::is_regular_file(media / "GROUND_TRUTH.tsv", ec)
             ? std::filesystem::weakly_canonical(media)
             : std::filesystem::path();
}

std::vector<std::vector<std::string>> read_tsv(const std::filesystem::path& path) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    std::stringstream fields(line);
    for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
    // getline yields no cell after a final tab, so "a\tb\t" would give two cells; this adds the
    // empty third. An empty line becomes a row without cells.
    if (!line.empty() && line.back() == '\t') cells.emplace_back();
    rows.push_back(std::move(cells));
  }
  return rows;
}

std::string run_program(const std::vector<std::string>& argv, int* status, bool merge_stderr) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    // Without merging, the child's standard error goes wherever the test's own does.
    if (merge_stderr) ::dup2(pipe_fds[1], 2);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    // execvp finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  // The parent's write end had to be closed first, or the loop below would wait forever for an end
  // of file.
  std::string out;
  char buffer[4096];
  // The pipe is drained before waitpid, because a child that prints more than the pipe holds
  // blocks until someone reads.
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  // A death by signal has no exit code and is given as -1.
  if (status != nullptr) *status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return out;
}

int run_quietly(const std::vector<std::string>& argv) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Opened for reading and writing, so one descriptor serves as input and both outputs.
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string tiny_jpeg() {
  static const std::string hex =
      "ffd8ffe000104a46494600010100000100010000ffdb004300080606070605080707070909080a0c140d0c0b0b0c"
      "1912130f141d1a1f1e1d1a1c1c20242e2720222c231c1c2837292c30313434341f27393d38323c2e333432ffc000"
      "0b080001000101011100ffc4001f0000010501010101010100000000000000000102030405060708090a0bffc400"
      "b5100002010303020403050504040000017d01020300041105122131410613516107227114328191a1082342b1c1"
      "1552d1f02433627282090a161718191a25262728292a3435363738393a434445464748494a535455565758595a63"
      "6465666768696a737475767778797a838485868788898a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6"
      "b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae1e2e3e4e5e6e7e8e9eaf1f2f3f4f5f6f7f8f9faffda0008"
      "010100003f00fbd3ffd9";
  std::string bytes;
  // Two hex digits make one byte: "ff" is parsed as 255 and stored as a char.
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

}  // namespace tarnlow::testing
