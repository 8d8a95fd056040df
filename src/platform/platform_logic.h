// The logic of each system's platform services, apart from the system calls
// it needs, so that all of it builds and is tested on every system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform_utils.h"
#include "platform/volume_probe.h"

namespace tarnlow::platform {

// --- macOS -----------------------------------------------------------------

// Drives under volumes_root ("/Volumes"): every entry that is a folder and
// not a symbolic link, in listing order, whose name is a configured label.
// A volumes_root that cannot be listed throws std::filesystem::filesystem_error.
std::vector<DriveMatch> mac_connected_drives(const std::filesystem::path& volumes_root,
                                             const settings::Json& target_drives);

// "/Volumes/CARD/DCIM" -> "CARD"; nullopt unless the path lies below a
// volume folder of volumes_root.
std::optional<std::string> label_below(const std::filesystem::path& path,
                                       const std::filesystem::path& volumes_root);

// --- Windows ---------------------------------------------------------------

// Walks drive letters A..Z by the GetLogicalDrives mask, asking label_of
// ("E:\") for each present one. Letters whose label lookup fails or throws
// are passed over; empty labels never match.
std::vector<DriveMatch> windows_connected_drives(
    std::uint32_t drive_mask,
    const std::function<std::optional<std::string>(const std::string& root)>& label_of,
    const settings::Json& target_drives);

// The root of the volume that holds a Windows path, ending with a
// separator: "E:\DCIM" -> "E:\", "\\server\share\a" -> "\\server\share\" (a
// share is a volume; "\\server\" is not), "\\?\UNC\server\share\a" ->
// "\\?\UNC\server\share\", "\\?\E:\a" -> "\\?\E:\". Either separator is
// accepted. Empty for a relative path or an incomplete share name.
std::string windows_volume_root(std::string_view path);

// "E:", "E:\", "E:/" and "E:\DCIM" -> "E:".
std::string windows_drive_text(std::string_view path);

// A PowerShell single-quoted literal: single quotes (and their typographic
// forms, which PowerShell also treats as quotes) are doubled.
std::string powershell_literal(std::string_view text);

// The eject script for a drive text such as "E:".
std::string windows_eject_script(std::string_view drive_text);

// A Windows command line whose arguments CommandLineToArgvW splits back into
// exactly argv.
std::string windows_command_line(const std::vector<std::string>& argv);

// --- Linux -----------------------------------------------------------------

struct MountEntry {
  std::string id;      // the mount's id, unique while it is mounted, reused after
  std::string source;  // "/dev/sdb1", "/dev/loop3", a FUSE name
  std::filesystem::path mount_point;
  std::string fs_type;
  std::filesystem::path root = "/";  // the folder of its file system shown: "/" unless a bind
  std::string device;                // st_dev of its files, "major:minor" ("7:3")
};

// The entries of /proc/self/mountinfo, in its order, with "\040" and the
// other octal escapes of mount points undone.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// The mount that holds an absolute, resolved path: the longest mount point
// containing it, and of several mounts over that point the last (the one in
// force). nullopt when none does (no "/" in the table).
std::optional<std::size_t> mount_holding(const std::vector<MountEntry>& mounts,
                                         const std::filesystem::path& path);

// The folders removable media are mounted in: /media/{user},
// /run/media/{user} and /media.
std::vector<std::filesystem::path> linux_media_roots(const std::string& user);

// "7:3" as a Linux dev_t (glibc's makedev encoding), and back; 0 and "0:0"
// for what is no such pair.
std::uint64_t linux_device_number(std::string_view major_minor);
std::string linux_major_minor(std::uint64_t device);

// What probe_volume() tells of a mount's device; called only for the mounts
// that may be drives.
using MountProbe = std::function<VolumeProbe(const MountEntry& mount)>;

// A drive's label: its file system's own where it was read from a device
// that the mount shows whole; otherwise (tmpfs, plain FUSE, a bind of a
// folder, a device that cannot be read) the mount folder's name.
std::string linux_drive_label(const VolumeProbe& volume);

// Tells one card at a mount point from the next: "{mount id}:{major}:{minor}:{uuid}".
// Linux reuses mount ids, and a card reader's device stays the same from
// card to card, so all three are needed.
std::string linux_drive_identity(const VolumeProbe& volume);

// Every mount made directly in one of the media roots whose label
// (linux_drive_label() of what probe gives) is a configured one, in
// mount-table order. Mounted twice, a drive is listed once, as the last
// mount over the point (the one that hides the earlier ones) is.
std::vector<DriveMatch> linux_connected_drives(const std::vector<MountEntry>& mounts,
                                               const std::vector<std::filesystem::path>& roots,
                                               const settings::Json& target_drives,
                                               const MountProbe& probe);

// The name of the media folder that holds path, as label_below() does.
std::optional<std::string> linux_label_from_path(const std::filesystem::path& path,
                                                 const std::vector<std::filesystem::path>& roots);

// A name as udev writes it into /dev/disk/by-label and ID_FS_LABEL_ENC:
// "\x20" and the other "\xHH" escapes undone.
std::string decode_udev_name(std::string_view name);

// --- shared ----------------------------------------------------------------

// Runs the system's eject tool for path and reports as every system does:
// "Successfully ejected drive: {path}" on exit code 0, else "Failed to eject
// drive {path}. Output: {stderr}", or "Exception during eject for {path}:
// {error}" when the tool cannot run. True on success.
bool run_eject_tool(const std::string& path, const std::vector<std::string>& argv);

// The DriveMatch of label when target_drives configures it.
std::optional<DriveMatch> match_label(const std::string& source_path, const std::string& label,
                                      const settings::Json& target_drives);

}  // namespace tarnlow::platform
