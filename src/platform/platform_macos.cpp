/*
 * Binds the shared drive and login-item logic to macOS by supplying the /Volumes folder, the
 * user's home folder and the system tools diskutil, open and afplay. Drive discovery and the label
 * lookup for a chosen folder work from the same root, so both name a drive by its folder there.
 */
#include <system_error>

#include "base/app_paths.h"
#include "log/log.h"
#include "platform/internal/desktop_tools.h"
#include "platform/internal/process.h"
#include "platform/login_item_logic.h"
#include "platform/platform_logic.h"
#include "platform/platform_utils.h"

namespace tarnlow::platform {
namespace {

const std::filesystem::path kVolumes = "/Volumes";

}  // namespace

std::string get_os_type() { return "Darwin"; }

// Takes the path's last component and asks the file system only whether the path exists:
// "/Volumes/CARD" gives "CARD". A failed check counts as absent.
std::optional<std::string> get_volume_label(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  return std::filesystem::path(path).filename().string();
}

std::vector<DriveMatch> get_connected_drives(const settings::Json& target_drives) {
  return mac_connected_drives(kVolumes, target_drives);
}

std::optional<std::string> get_label_from_path(const std::string& path) {
  return label_below(path, kVolumes);
}

bool eject_drive(const std::string& path) {
  return run_eject_tool(path, {"diskutil", "unmount", path});
}

void open_file_or_folder(const std::string& path) { open_with("open", path); }

void set_dpi_awareness() {}

void play_completion_sound(const settings::SettingsManager& settings) {
  if (!settings::truthy(settings.get("sound_notifications", true))) return;
  play_with({{"afplay", "/System/Library/Sounds/Glass.aiff"}});
}

StartupResult manage_startup(bool enable, const std::optional<std::string>& executable_path) {
  return mac_manage_startup(enable, executable_path, home_dir());
}

}  // namespace tarnlow::platform
