/*
 * Starts tools with CreateProcessW(), either detached with its handles dropped at once, or
 * attached through three pipes. An attached run reads each output on a thread of its own while the
 * caller writes the input and waits for the process. The readers end when the write ends of their
 * pipes are closed, so the parent closes its own copies right after the start.
 */
#include <windows.h>

#include <thread>

#include "platform/internal/process.h"
#include "platform/internal/windows_text.h"
#include "platform/platform_logic.h"

namespace tarnlow::platform {
namespace {

// Reads the calling thread's last error, which a later system call may overwrite, so it must be
// called right after the failure.
std::string last_error_text() {
  return std::system_category().message(static_cast<int>(GetLastError()));
}

void drain(HANDLE pipe, std::string* into) {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) into->append(buffer, got);
}

}  // namespace

bool find_program(const std::string& name) {
  wchar_t found[MAX_PATH];
  // ".exe" is added only to a name without an extension. A path too long for the buffer returns
  // the length needed, which is nonzero too and counts as found.
  return SearchPathW(nullptr, widen(name).c_str(), L".exe", MAX_PATH, found, nullptr) != 0;
}

bool start_detached(const std::vector<std::string>& argv, std::string* error) {
  if (argv.empty()) {
    *error = "no program given";
    return false;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // CreateProcessW() may write into the command line, so it needs a buffer of its own that can be
  // changed.
  std::wstring command = widen(windows_command_line(argv));
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                      DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup,
                      &process)) {
    *error = argv[0] + ": " + last_error_text();
    return false;
  }
  // Closing the handles does not end the process; it only gives up watching it.
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return true;
}

bool run_process(const std::vector<std::string>& argv, const ProcessOptions& options,
                 ProcessResult* result, std::string* error) {
  *result = {};
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr,
         err_read = nullptr, err_write = nullptr;
  if (!CreatePipe(&in_read, &in_write, &inherit, 0) ||
      !CreatePipe(&out_read, &out_write, &inherit, 0) ||
      !CreatePipe(&err_read, &err_write, &inherit, 0)) {
    *error = last_error_text();
    return false;
  }
  // The pipes were created inheritable at both ends. The parent's ends are taken out again, or the
  // child would hold its own input open and never see it end.
  SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process{};
  std::wstring command = widen(windows_command_line(argv));
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
  // Taken before the CloseHandle() calls, which may change the last error.
  const std::string start_error = started ? "" : last_error_text();
  CloseHandle(in_read);
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (!started) {
    CloseHandle(in_write);
    CloseHandle(out_read);
    CloseHandle(err_read);
    *error = argv[0] + ": " + start_error;
    return false;
  }
  // Two readers, so that a tool filling one pipe is not blocked while the other is being read.
  std::thread out_reader(drain, out_read, &result->out);
  std::thread err_reader(drain, err_read, &result->err);
  DWORD written = 0;
  if (!options.input.empty()) {
    WriteFile(in_write, options.input.data(), static_cast<DWORD>(options.input.size()), &written,
              nullptr);
  }
  CloseHandle(in_write);
  const DWORD wait_ms = options.timeout ? static_cast<DWORD>(options.timeout->count()) : INFINITE;
  const bool timed_out = WaitForSingleObject(process.hProcess, wait_ms) == WAIT_TIMEOUT;
  if (timed_out) TerminateProcess(process.hProcess, 1);
  // TerminateProcess() returns before the process is gone, so its end is waited for here as well.
  WaitForSingleObject(process.hProcess, INFINITE);
  // Joined before any return, because the readers write into the caller's result; their pipe
  // handles are closed only afterwards.
  out_reader.join();
  err_reader.join();
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  CloseHandle(out_read);
  CloseHandle(err_read);
  if (timed_out) {
    *error = argv[0] + ": no answer within the time limit";
    return false;
  }
  result->exit_code = static_cast<int>(code);
  return true;
}

}  // namespace tarnlow::platform
