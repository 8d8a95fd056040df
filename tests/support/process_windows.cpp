// Child processes for tests, Windows: the program's own runner (arguments
// as an array, no shell). Under Wine a test
// may also drive the host's Linux tools (pdftotext, xmllint, the reference
// tool): Wine starts a Unix program named by its full path, and such a
// program is given Unix paths for the Windows paths among its arguments.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/file_io.h"
#include "platform/internal/process.h"
#include "support/fixtures.h"

namespace tarnlow::testing {
namespace {

// Wine's own calls between Windows paths and the host's; null outside Wine.
template <typename Call>
Call wine_call(const char* name) {
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  return kernel == nullptr
             ? nullptr
             : reinterpret_cast<Call>(reinterpret_cast<void (*)()>(GetProcAddress(kernel, name)));
}
using UnixNameOf = char* (*)(const wchar_t*);
using DosNameOf = wchar_t* (*)(const char*);

// Whether the host has this file (a Unix path), under Wine.
bool host_has(const std::string& unix_path) {
  const auto dos_name = wine_call<DosNameOf>("wine_get_dos_file_name");
  wchar_t* name = dos_name == nullptr ? nullptr : dos_name(unix_path.c_str());
  if (name == nullptr) return false;
  const bool found = GetFileAttributesW(name) != INVALID_FILE_ATTRIBUTES;
  HeapFree(GetProcessHeap(), 0, name);
  return found;
}

bool is_windows_absolute(const std::string& arg) {
  return arg.size() > 2 && std::isalpha(static_cast<unsigned char>(arg[0])) && arg[1] == ':' &&
         (arg[2] == '\\' || arg[2] == '/');
}

// The host's path of a Windows one, under Wine; empty elsewhere.
std::string unix_path_of(const std::string& windows_path) {
  const auto unix_name = wine_call<UnixNameOf>("wine_get_unix_file_name");
  char* name = unix_name == nullptr ? nullptr : unix_name(utf8_path(windows_path).c_str());
  if (name == nullptr) return {};
  std::string path = name;
  HeapFree(GetProcessHeap(), 0, name);
  return path;
}

// A Unix path that a Windows build joined with '\\'.
std::string host_spelling(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// The host's program argv names, under Wine: a full Unix path, or a name
// found in neither the Windows search path nor as a file but in the host's
// folders of programs. Empty for a Windows program.
std::string host_program(const std::string& program) {
  if (wine_call<UnixNameOf>("wine_get_unix_file_name") == nullptr) return {};
  if (program.ends_with(".exe")) return {};
  if (program.starts_with('/')) return host_spelling(program);
  if (program.find_first_of("/\\:") != std::string::npos) return {};
  wchar_t found[MAX_PATH];
  if (SearchPathW(nullptr, utf8_path(program).c_str(), L".exe", MAX_PATH, found, nullptr) != 0) {
    return {};
  }
  for (const char* folder : {"/usr/local/bin/", "/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
    if (host_has(folder + program)) return folder + program;
  }
  return {};
}

// A host program through host_run.sh: its output and then its status come
// as files, which are waited for (ten minutes at most).
std::string run_on_host(std::vector<std::string> argv, int* status, bool merge_stderr) {
  static std::atomic<unsigned> runs{0};
  const std::filesystem::path base =
      std::filesystem::temp_directory_path() /
      ("tarnlow-host-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++runs));
  const auto output = base.string() + ".out";
  const auto done = base.string() + ".status";
  std::vector<std::string> line = {"/bin/sh", TARNLOW_HOST_RUN, unix_path_of(output),
                                   unix_path_of(done), merge_stderr ? "1" : "0"};
  for (auto& arg : argv) {
    // The host's program takes the host's paths, alone or as an option's
    // value ("-csv=C:\\...").
    const std::size_t equals = arg.find('=');
    const std::size_t at = equals != std::string::npos && arg.starts_with('-') ? equals + 1 : 0;
    const std::string value = arg.substr(at);
    if (is_windows_absolute(value)) {
      if (std::string unix_path = unix_path_of(value); !unix_path.empty()) {
        arg = arg.substr(0, at) + unix_path;
      }
    } else if (value.starts_with('/')) {
      arg = arg.substr(0, at) + host_spelling(value);
    }
    line.push_back(std::move(arg));
  }
  int code = -1;
  std::string error;
  if (platform::start_detached(line, &error)) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    std::error_code ec;
    while (!std::filesystem::exists(utf8_path(done), ec) &&
           std::chrono::steady_clock::now() < deadline) {
      Sleep(20);
    }
    std::ifstream status_file(utf8_path(done));
    if (!(status_file >> code)) code = -1;
  }
  std::ifstream out_file(utf8_path(output), std::ios::binary);
  std::string out{std::istreambuf_iterator<char>(out_file), std::istreambuf_iterator<char>()};
  out_file.close();
  std::error_code ec;
  std::filesystem::remove(utf8_path(output), ec);
  std::filesystem::remove(utf8_path(done), ec);
  if (status != nullptr) *status = code;
  return out;
}

}  // namespace

std::string run_program(const std::vector<std::string>& argv, int* status, bool merge_stderr) {
  if (const std::string host = argv.empty() ? "" : host_program(argv[0]); !host.empty()) {
    std::vector<std::string> on_host = argv;
    on_host[0] = host;
    return run_on_host(std::move(on_host), status, merge_stderr);
  }
  platform::ProcessResult result;
  std::string error;
  const bool ran = platform::run_process(argv, {}, &result, &error);
  if (status != nullptr) *status = ran ? result.exit_code : -1;
  return merge_stderr ? result.out + result.err : result.out;
}

std::string host_path(const std::filesystem::path& path) {
  const std::string unix_path = unix_path_of(utf8_text(path));
  return unix_path.empty() ? utf8_text(path) : unix_path;
}

int run_quietly(const std::vector<std::string>& argv) {
  if (const std::string host = argv.empty() ? "" : host_program(argv[0]); !host.empty()) {
    std::vector<std::string> on_host = argv;
    on_host[0] = host;
    int status = -1;
    run_on_host(std::move(on_host), &status, true);
    return status;
  }
  platform::ProcessResult result;
  std::string error;
  return platform::run_process(argv, {}, &result, &error) ? result.exit_code : -1;
}

}  // namespace tarnlow::testing
