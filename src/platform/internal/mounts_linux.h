// The Linux mount table and what stands behind a mount, shared by drive
// discovery and probe_volume().
#pragma once

#include <filesystem>
#include <vector>

#include "platform/platform_logic.h"
#include "platform/volume_probe.h"

namespace tarnlow::platform {

// /proc/self/mountinfo, parsed; throws std::runtime_error when unreadable.
std::vector<MountEntry> current_mounts();

// What the mount's block device says of its file system (libblkid on the
// superblock, else udev's records under udev_data and disk_links), with
// the mount's own fields. No device is opened where none stands behind the
// mount. st_dev is the mount's.
VolumeProbe probe_mount(const MountEntry& mount,
                        const std::filesystem::path& udev_data = "/run/udev/data",
                        const std::filesystem::path& disk_links = "/dev/disk");

}  // namespace tarnlow::platform
