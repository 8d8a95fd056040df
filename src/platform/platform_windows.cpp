// windows.h must come first.
#include <windows.h>

#include <shellapi.h>

#include <filesystem>
#include <string>

#include "log/log.h"
#include "platform/internal/process.h"
#include "platform/internal/windows_text.h"
#include "platform/login_item_logic.h"
#include "platform/platform_logic.h"
#include "platform/platform_utils.h"

namespace tarnlow::platform {
std::string get_os_type() { return "Windows"; }

std::optional<std::string> get_volume_label(const std::string& path) {
  std::wstring root = widen(path);
  // GetVolumeInformationW wants a root with a trailing backslash, so "E:" becomes "E:\" and "E:\"
  // stays as it is.
  if (root.empty() || root.back() != L'\\') root.push_back(L'\\');
  wchar_t name[1024] = {};
  wchar_t file_system[1024] = {};
  DWORD serial = 0, max_component = 0, flags = 0;
  // A volume without a label still succeeds, with an empty name: callers get an empty string then,
  // and nullopt only when the query itself fails, as for a card reader with no card in it.
  if (!GetVolumeInformationW(root.c_str(), name, 1024, &serial, &max_component, &flags, file_system,
                             1024)) {
    return std::nullopt;
  }
  return narrow(name);
}

std::vector<DriveMatch> get_connected_drives(const settings::Json& target_drives) {
  return windows_connected_drives(
      GetLogicalDrives(),
      [](const std::string& root) {
        auto label = get_volume_label(root);
        if (label && !label->empty()) {
          log::platform().debug("Scanning drive {}... Label found: '{}'", root.substr(0, 2),
                                *label);
        }
        return label;
      },
      target_drives);
}

std::optional<std::string> get_label_from_path(const std::string& path) {
  const std::string root = windows_volume_root(path);
  // Without this return, get_volume_label() would turn the empty root into "\", the root of the
  // current drive, and report that drive's label for a relative path.
  if (root.empty()) return std::nullopt;
  return get_volume_label(root);
}

bool eject_drive(const std::string& path) {
  // The script gets only the drive, "E:" for "E:\DCIM", while run_eject_tool() gets the path as
  // the caller gave it, for its messages.
  const std::string drive = windows_drive_text(path);
  return run_eject_tool(path,
                        {"powershell", "-NoProfile", "-Command", windows_eject_script(drive)});
}

Status shell_open(const std::string& path) { return shell_open(path, {}); }

Status shell_open(const std::string& path, const std::string& parameters) {
  const std::wstring wide_parameters = widen(parameters);
  // ShellExecuteW returns a status dressed as an HINSTANCE: values above 32 mean success, hence
  // the cast to an integer.
  const auto code = reinterpret_cast<INT_PTR>(ShellExecuteW(
      nullptr, L"open", widen(path).c_str(), parameters.empty() ? nullptr : wide_parameters.c_str(),
      nullptr, SW_SHOWNORMAL));
  if (code > 32) return Status::ok();
  const std::error_code why(static_cast<int>(GetLastError()), std::system_category());
  return Status::error(why.message(), why);
}

void open_file_or_folder(const std::string& path) {
  if (const Status opened = shell_open(path); !opened.is_ok()) {
    log::platform().error("Failed to open {}: {}", path, opened.message());
  }
}

void set_dpi_awareness() {
  // Per-monitor awareness, as Qt 6 expects: with system awareness a window
  // moved to a second monitor of another scale is stretched and blurred.
  // Newest call first; each exists from a later Windows than the next.
  bool done = false;
  using SetContext = BOOL(WINAPI*)(HANDLE);
  // The newer calls are looked up at run time, because importing them directly would keep the
  // program from starting on a Windows that lacks them.
  if (HMODULE user32 = GetModuleHandleW(L"user32.dll")) {
    if (auto set = reinterpret_cast<SetContext>(
            reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")))) {
      // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 (Windows 10 1703 and later)
      done = set(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4))) != FALSE;
    }
  }
  using SetAwareness = HRESULT(WINAPI*)(int);
  // done is still false when the entry point is missing or the call was refused, so either case
  // falls through to the next older call.
  if (!done) {
    if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
      if (auto set = reinterpret_cast<SetAwareness>(
              reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")))) {
        done = SUCCEEDED(set(2));  // PROCESS_PER_MONITOR_DPI_AWARE (Windows 8.1)
      }
    }
  }
  if (!done) SetProcessDPIAware();
  using SetAppId = HRESULT(WINAPI*)(PCWSTR);
  // Runs whatever the DPI calls gave; the taskbar groups windows by this id.
  if (HMODULE shell = LoadLibraryW(L"shell32.dll")) {
    if (auto set = reinterpret_cast<SetAppId>(reinterpret_cast<void*>(
            GetProcAddress(shell, "SetCurrentProcessExplicitAppUserModelID")))) {
      set(L"com.orvane.tarnlow.1.0");
    }
  }
}

void play_completion_sound(const settings::SettingsManager& settings) {
  if (!settings::truthy(settings.get("sound_notifications", true))) return;
  if (!MessageBeep(MB_ICONASTERISK)) {
    log::platform().debug("Failed to play sound: {}",
                          std::system_category().message(static_cast<int>(GetLastError())));
  }
}

StartupResult manage_startup(bool enable, const std::optional<std::string>& executable_path) {
  std::optional<std::filesystem::path> appdata;
  // An unset and an empty APPDATA both leave appdata as nullopt, so no relative path is built from
  // an empty value.
  if (const wchar_t* value = _wgetenv(L"APPDATA"); value != nullptr && *value != L'\0') {
    appdata = std::filesystem::path(value);
  }
  // The callback's result says whether the program ran at all, not whether it succeeded: exit_code
  // is written only on true, and on false run_process() has been handed error for the reason.
  return windows_manage_startup(
      enable, executable_path, appdata,
      [](const std::vector<std::string>& argv, int* exit_code, std::string* error) {
        ProcessResult result;
        if (!run_process(argv, {}, &result, error)) return false;
        *exit_code = result.exit_code;
        return true;
      });
}

}  // namespace tarnlow::platform
