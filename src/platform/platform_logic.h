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
  std::string id;      // the mount's id, unique while it is mounted, new for each mount
  std::string source;  // "/dev/sdb1", "/dev/loop3", a FUSE name
  std::filesystem::path mount_point;
  std::string fs_type;
};

// The entries of /proc/self/mountinfo, in its order, with "\040" and the
// other octal escapes of mount points undone.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// The folders removable media are mounted in: /media/{user},
// /run/media/{user} and /media.
std::vector<std::filesystem::path> linux_media_roots(const std::string& user);

// Every mount made directly in one of the media roots whose folder name is a
// configured label, in mount-table order. Mounted twice, a drive is listed
// once, with the identity of the last mount over the point (the one that
// hides the earlier ones).
std::vector<DriveMatch> linux_connected_drives(const std::vector<MountEntry>& mounts,
                                               const std::vector<std::filesystem::path>& roots,
                                               const settings::Json& target_drives);

// The name of the media folder that holds path, as label_below() does.
std::optional<std::string> linux_label_from_path(const std::filesystem::path& path,
                                                 const std::vector<std::filesystem::path>& roots);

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
