// Platform services: drives by volume label, ejection, opening files, DPI
// awareness and the completion sound. One source file per system.
//
// Stateless; every function may be called from any thread. Which calls
// block, and for how long, is said with each: the window's thread may call
// only those that return at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"

#include "settings/settings_manager.h"

namespace tarnlow::platform {

// One connected drive whose label is configured.
struct DriveMatch {
  std::string source_path;  // "E:" on Windows, the mount point elsewhere
  std::string label;
  settings::Json destinations;  // as stored under the label in target_drives
  // Tells one card, or one mounting of it, from the next at the same source
  // path; empty where unknown. Linux: "{mount id}:{major}:{minor}:{uuid}",
  // the mount's id in /proc/self/mountinfo (reused once it is gone), its
  // device (st_dev) and the file system's UUID (empty where no block device
  // stands behind it): another card in the same reader, mounted at the same
  // place with the same id, still differs by its UUID.
  std::string identity;

  bool operator==(const DriveMatch&) const = default;
};

// "Windows", "Darwin", or the system's own name ("Linux").
std::string get_os_type();

// The volume label of a drive root (Windows) or mount point; nullopt when
// there is none to be had. Linux: the file system's own where a block
// device stands behind the mount, else the mount folder's name. Blocks while the volume answers:
// moments for a local drive, up to the network's time-out for a share.
std::optional<std::string> get_volume_label(const std::string& path);

// Every connected drive whose label is a key of target_drives, in discovery
// order. Labels compare exactly. Linux: a mount directly in a media folder,
// labelled as get_volume_label() does (two cards both "EOS_DIGITAL",
// mounted at .../EOS_DIGITAL and .../EOS_DIGITAL1, are both found). Blocks as get_volume_label()
// does, for every drive: the monitor thread's call.
std::vector<DriveMatch> get_connected_drives(const settings::Json& target_drives);

// The label of the volume that holds a folder, as a folder chooser returns
// it: the label discovery finds its drive by.
// Blocks as get_volume_label() does (moments: one drive).
std::optional<std::string> get_label_from_path(const std::string& path);

// Releases the drive so the card can be pulled. True when it is gone; logs
// "Successfully ejected drive: {path}" or why not. Blocks until the system's
// tools finish, up to a minute each while buffers reach the card: the
// monitor thread's call, never the window's.
bool eject_drive(const std::string& path);

// Opens a file or folder with the system's default application, started
// detached: returns at once. Failures to start are logged as
// "Failed to open {path}: {error}".
void open_file_or_folder(const std::string& path);

#ifdef _WIN32
// Opens a file with the shell's default action, as a double-click does
// (an installer starts, with the elevation prompt when it asks for one),
// and returns at once; a failure says why it cannot be opened.
Status shell_open(const std::string& path);
// The same with a command line for the program (parameters, as it reads
// them after its own name: quoting is the caller's), for an installer's
// switches.
Status shell_open(const std::string& path, const std::string& parameters);
#endif

// Starts the program at an absolute path with its arguments (an array: no
// shell sees them), in a session of its own, and returns at once without
// waiting for it; a failure says why it cannot be started.
Status start_program(const std::filesystem::path& program, const std::vector<std::string>& args);

// The login item that starts Tarnlow when the user logs in.
struct StartupResult {
  bool success = false;
  std::string message;  // logged, and shown on failure
};

// Registers (enable) or removes the per-user login item for executable_path
// (needed only to enable). Linux: the XDG autostart entry "tarnlow.desktop"
// in $XDG_CONFIG_HOME/autostart (default ~/.config/autostart), written
// atomically; removing it removes only that file. Blocks for a file
// operation (moments).
StartupResult manage_startup(bool enable, const std::optional<std::string>& executable_path);

// The autostart entry's text for executable_path: its Exec line quoted by
// the desktop-entry rules, so that any path (spaces, quotes, "$", "%",
// backslashes) starts exactly that program.
std::string autostart_entry(const std::string& executable_path);

// Windows: per-monitor DPI awareness (v2, else the older calls) and the
// taskbar identity; to be called before any window exists. Elsewhere
// nothing. Returns at once.
void set_dpi_awareness();

// The short "done" sound, unless sound_notifications is off. Returns at
// once: the sound plays on its own (a system call that does not wait, or a
// player on a thread of its own). Failures are logged at DEBUG only.
void play_completion_sound(const settings::SettingsManager& settings);

}  // namespace tarnlow::platform
