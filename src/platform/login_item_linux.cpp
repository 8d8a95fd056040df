// The login item on Linux and other XDG desktops: an autostart entry.
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/app_paths.h"
#include "base/file_io.h"
#include "platform/login_item_logic.h"
#include "platform/platform_utils.h"

namespace tarnlow::platform {
namespace {

std::filesystem::path autostart_file() {
  return xdg_dir("XDG_CONFIG_HOME", ".config") / "autostart" / "tarnlow.desktop";
}

// One Exec argument: in double quotes, with `"`, "`", "$" and "\" escaped
// by a backslash and "%" doubled (it starts field codes); then the value's
// own escapes, which double every backslash.
std::string exec_argument(const std::string& argument) {
  // The quoting must come first and the value's escapes second, because a reader of the entry
  // undoes them in the opposite order. The backslashes added here are therefore doubled again
  // below: a$b becomes "a\$b" in this pass and "a\\$b" in the file.
  std::string quoted = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  // A raw line break would end the Exec line early and turn the rest of the path into a line of
  // its own, so control characters are written as two-character escapes.
  for (const char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value += c;
    }
  }
  return value;
}

}  // namespace

std::string autostart_entry(const std::string& executable_path) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tarnlow\n"
         "Comment=Copies new photos and videos from camera cards\n"
         "Exec=" +
         exec_argument(executable_path) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

StartupResult manage_startup(bool enable, const std::optional<std::string>& executable_path) {
  const std::filesystem::path file = autostart_file();
  std::error_code ec;
  if (enable) {
    if (!executable_path || executable_path->empty()) {
      return {false, "No executable path provided"};
    }
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec)
      return {false, "Failed to create autostart entry: " + describe_error(ec, file.parent_path())};
    const Status written = write_file_atomically(file, autostart_entry(*executable_path));
    if (!written.is_ok()) return {false, "Failed to create autostart entry: " + written.message()};
    return {true, "Added to startup (autostart entry created)"};
  }
  return remove_login_item(file);
}

}  // namespace tarnlow::platform
