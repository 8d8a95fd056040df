// Child processes for tests, Windows: CreateProcessW with each argument
// quoted as CommandLineToArgvW reads it back, no shell. Under Wine a test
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
#include <functional>
#include <iterator>
#include <stdexcept>

#include "platform/platform_logic.h"
#include "settings/file_io.h"
#include "support/fixtures.h"

namespace tarnlow::testing {
namespace {

struct Handle {
  HANDLE value = nullptr;
  Handle() = default;
  explicit Handle(HANDLE h) : value(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }
  void close() {
    if (value != nullptr && value != INVALID_HANDLE_VALUE) CloseHandle(value);
    value = nullptr;
  }
};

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

// The program's own quoting (what CommandLineToArgvW splits back), in UTF-16.
std::wstring command_line(const std::vector<std::string>& argv) {
  const std::string line = platform::windows_command_line(argv);
  if (line.empty()) return {};
  const int length = static_cast<int>(line.size());
  const int size = MultiByteToWideChar(CP_UTF8, 0, line.data(), length, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, line.data(), length, wide.data(), size);
  return wide;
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

// Starts argv with the given standard handles; -1 when it cannot start,
// else its exit code once it ends.
int run_with(const std::vector<std::string>& argv, HANDLE in, HANDLE out, HANDLE err,
             const std::function<void()>& while_running) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  std::wstring line = command_line(argv);
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return -1;
  }
  const Handle process_handle(process.hProcess);
  const Handle thread_handle(process.hThread);
  while_running();
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process.hProcess, &code)) return -1;
  return static_cast<int>(code);
}

Handle null_device() {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return Handle(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                            nullptr));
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
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring command = command_line(line);
  int code = -1;
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                     &startup, &process)) {
    if (process.hProcess != nullptr) CloseHandle(process.hProcess);
    if (process.hThread != nullptr) CloseHandle(process.hThread);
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
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle read_end;
  Handle write_end;
  if (!CreatePipe(&read_end.value, &write_end.value, &inherit, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
  SetHandleInformation(read_end.value, HANDLE_FLAG_INHERIT, 0);
  const Handle null = null_device();
  std::string out;
  const int code =
      run_with(argv, null.value, write_end.value,
               merge_stderr ? write_end.value : GetStdHandle(STD_ERROR_HANDLE), [&] {
                 // Only the child holds the write end now: reading ends with it.
                 write_end.close();
                 char buffer[4096];
                 DWORD got = 0;
                 while (ReadFile(read_end.value, buffer, sizeof buffer, &got, nullptr) && got > 0) {
                   out.append(buffer, got);
                 }
               });
  if (status != nullptr) *status = code;
  return out;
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
  const Handle null = null_device();
  return run_with(argv, null.value, null.value, null.value, [] {});
}

}  // namespace tarnlow::testing
