#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <system_error>

#include "base/app_paths.h"
#include "base/file_io.h"
#include "log/log.h"
#include "platform/internal/desktop_tools.h"
#include "platform/internal/mounts_linux.h"
#include "platform/internal/process.h"
#include "platform/platform_logic.h"
#include "platform/platform_utils.h"
#include "platform/volume_probe.h"

namespace tarnlow::platform {
namespace {

constexpr std::chrono::seconds kToolTimeout{60};

// The last mount over the point: the one in force.
std::optional<MountEntry> mount_at(const std::filesystem::path& point) {
  std::optional<MountEntry> found;
  for (auto& mount : current_mounts()) {
    if (mount.mount_point == point) found = std::move(mount);
  }
  return found;
}

}  // namespace

std::string get_os_type() {
  utsname names{};
  if (::uname(&names) == 0) return names.sysname;
  return "Linux";
}

std::optional<std::string> get_volume_label(const std::string& path) {
  const auto volume = probe_volume(path);
  if (!volume) return std::nullopt;
  std::error_code ec;
  if (std::filesystem::canonical(path, ec) == volume->mount_point)
    return linux_drive_label(*volume);
  return std::filesystem::path(path).filename().string();
}

std::vector<DriveMatch> get_connected_drives(const settings::Json& target_drives) {
  return linux_connected_drives(current_mounts(), linux_media_roots(user_name()), target_drives,
                                [](const MountEntry& mount) { return probe_mount(mount); });
}

std::optional<std::string> get_label_from_path(const std::string& path) {
  const auto roots = linux_media_roots(user_name());
  // Inside a drive's mount: the label discovery finds it by.
  if (const auto volume = probe_volume(path)) {
    const auto folder = volume->mount_point.parent_path();
    for (const auto& root : roots) {
      if (folder != root) continue;
      std::string label = linux_drive_label(*volume);
      if (label.empty()) return std::nullopt;  // a card without one
      return label;
    }
  }
  return linux_label_from_path(path, roots);
}

bool eject_drive(const std::string& path) {
  try {
    const auto mount = mount_at(path);
    if (!mount) {
      log::platform().error("Failed to eject drive {}. Output: {}", path, "not mounted");
      return false;
    }
    ProcessResult result;
    std::string error;
    const ProcessOptions options{.input = {}, .timeout = kToolTimeout};
    // udisks unmounts as the desktop does and can power the card reader
    // down; without it, or when it cannot (its service is not running, as
    // on a server or in a container), unmount the mount point directly.
    bool by_udisks = false;
    if (mount->source.starts_with("/dev/") && find_program("udisksctl")) {
      by_udisks =
          run_process({"udisksctl", "unmount", "--no-user-interaction", "-b", mount->source},
                      options, &result, &error) &&
          result.exit_code == 0;
    }
    if (by_udisks) {
      ProcessResult power;
      // Loop devices and some readers cannot be powered off; the card is
      // released all the same once it is unmounted.
      run_process({"udisksctl", "power-off", "--no-user-interaction", "-b", mount->source}, options,
                  &power, &error);
    } else if (mount_at(path) && !run_process({"umount", "--", path}, options, &result, &error)) {
      log::platform().error("Exception during eject for {}: {}", path, error);
      return false;
    }
    if (mount_at(path)) {
      log::platform().error("Failed to eject drive {}. Output: {}", path, result.err);
      return false;
    }
    log::platform().info("Successfully ejected drive: {}", path);
    return true;
  } catch (const std::exception& e) {
    log::platform().error("Exception during eject for {}: {}", path, e.what());
    return false;
  }
}

void open_file_or_folder(const std::string& path) { open_with("xdg-open", path); }

void set_dpi_awareness() {}

void play_completion_sound(const settings::SettingsManager& settings) {
  if (settings::truthy(settings.get("sound_notifications", true))) play_desktop_sound();
}

}  // namespace tarnlow::platform
