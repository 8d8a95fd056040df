// Systems without drive support: no drives are ever found or ejected.
#include <sys/utsname.h>

#include "log/log.h"
#include "platform/internal/desktop_tools.h"
#include "platform/internal/process.h"
#include "platform/platform_utils.h"

namespace tarnlow::platform {

std::string get_os_type() {
  utsname names{};
  return ::uname(&names) == 0 ? names.sysname : "Unknown";
}

std::optional<std::string> get_volume_label(const std::string&) { return std::nullopt; }

std::vector<DriveMatch> get_connected_drives(const settings::Json&) { return {}; }

std::optional<std::string> get_label_from_path(const std::string&) { return std::nullopt; }

bool eject_drive(const std::string&) { return false; }

void open_file_or_folder(const std::string& path) { open_with("xdg-open", path); }

void set_dpi_awareness() {}

// No login items here: the switch says so instead of pretending.
StartupResult manage_startup(bool, const std::optional<std::string>&) {
  return {false, "Unsupported OS"};
}

void play_completion_sound(const settings::SettingsManager& settings) {
  if (settings::truthy(settings.get("sound_notifications", true))) play_desktop_sound();
}

}  // namespace tarnlow::platform
