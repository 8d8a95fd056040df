#include "platform/login_item_logic.h"

#include <fmt/format.h>

#include <system_error>

#include "base/file_io.h"
#include "platform/platform_logic.h"

namespace tarnlow::platform {
namespace {

// One pass over the input, so an ampersand that an escape introduces is not escaped again: R&D <1>
// becomes R&amp;D &lt;1&gt;. Other bytes, including those of UTF-8 sequences, pass through
// unchanged.
std::string xml_text(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&apos;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace

// The path is the sole entry of ProgramArguments, so spaces in it need no quoting. It is passed as
// a format argument, which also means that braces in a path are not read as placeholders.
std::string launch_agent_plist(const std::string& executable_path) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "    <key>Label</key>\n"
      "    <string>com.orvane.tarnlow</string>\n"
      "    <key>ProgramArguments</key>\n"
      "    <array>\n"
      "        <string>{}</string>\n"
      "    </array>\n"
      "    <key>RunAtLoad</key>\n"
      "    <true/>\n"
      "    <key>StandardOutPath</key>\n"
      "    <string>/tmp/com.orvane.tarnlow.out</string>\n"
      "    <key>StandardErrorPath</key>\n"
      "    <string>/tmp/com.orvane.tarnlow.err</string>\n"
      "</dict>\n"
      "</plist>\n",
      xml_text(executable_path));
}

StartupResult remove_login_item(const std::filesystem::path& file) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a login item that is a link to a missing target
  // still counts as present and is removed. Having nothing to remove is a success, which lets
  // callers disable twice.
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
    return {true, "Startup not active"};
  }
  if (!std::filesystem::remove(file, ec) || ec) {
    return {false, "Failed to remove startup: " + describe_error(ec, file)};
  }
  return {true, "Removed from startup"};
}

StartupResult mac_manage_startup(bool enable, const std::optional<std::string>& executable_path,
                                 const std::filesystem::path& home) {
  const std::filesystem::path folder = home / "Library" / "LaunchAgents";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    const std::string why = describe_error(ec, folder);
    return {false,
            enable ? "Failed to create Launch Agent: " + why : "Failed to remove startup: " + why};
  }
  const std::filesystem::path file = folder / kLaunchAgentName;
  if (!enable) return remove_login_item(file);
  if (!executable_path || executable_path->empty()) {
    return {false, "No executable path provided"};
  }
  const Status written = write_file_atomically(file, launch_agent_plist(*executable_path));
  if (!written.is_ok()) return {false, "Failed to create Launch Agent: " + written.message()};
  return {true, "Added to startup (Launch Agent created)"};
}

std::string windows_shortcut_script(const std::string& shortcut, const std::string& target,
                                    const std::string& working_folder) {
  // The three values arrive as complete quoted literals, so the template must not put quotes
  // around them. Nothing is written until Save() runs.
  return fmt::format(
      "$s = (New-Object -ComObject WScript.Shell).CreateShortcut({}); "
      "$s.TargetPath = {}; $s.WorkingDirectory = {}; $s.Save()",
      powershell_literal(shortcut), powershell_literal(target), powershell_literal(working_folder));
}

StartupResult windows_manage_startup(bool enable, const std::optional<std::string>& executable_path,
                                     const std::optional<std::filesystem::path>& appdata,
                                     const RunTool& run) {
  if (!appdata || appdata->empty()) {
    // Without the variable there is no Startup folder to name.
    return {false, enable ? "Failed to add to startup: APPDATA is not set"
                          : "Failed to remove startup: APPDATA is not set"};
  }
  const std::filesystem::path shortcut =
      *appdata / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Startup" / "Tarnlow.lnk";
  if (!enable) return remove_login_item(shortcut);
  if (!executable_path || executable_path->empty()) {
    return {false, "No executable path provided"};
  }
  const std::filesystem::path target = utf8_path(*executable_path);
  const std::string script = windows_shortcut_script(utf8_text(shortcut), utf8_text(target),
                                                     utf8_text(target.parent_path()));
  int exit_code = -1;
  std::string error;
  if (!run({"powershell", "-NoProfile", "-NonInteractive", "-Command", script}, &exit_code,
           &error)) {
    return {false, "Failed to add to startup: " + error};
  }
  if (exit_code != 0) {
    return {false,
            fmt::format("Failed to add to startup: PowerShell ended with exit code {}", exit_code)};
  }
  return {true, "Added to startup"};
}

}  // namespace tarnlow::platform
