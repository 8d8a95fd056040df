// Handing over to a downloaded update once it is on disk: its signature
// checked, then an archive unpacked (and a running macOS bundle replaced)
// or an installer started.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tarnlow::update {

// "Tarnlow_Update.zip" when the address ends with ".zip" (the whole text,
// case-sensitive: "x.ZIP" and "x.zip?y" are installers), otherwise
// "Tarnlow_Update.exe".
std::string update_file_name(std::string_view download_url);

// The folder an archive is unpacked into, beside the download.
inline constexpr std::string_view kExtractedFolderName = "Tarnlow_Extracted";
inline constexpr std::string_view kNewBundleName = "Tarnlow.app";
inline constexpr std::string_view kUpdaterScriptName = "update_mac.sh";
// What the installer is started with on Windows: silent (the installer
// replaces the installed version without a page to click through).
inline constexpr std::string_view kInstallerSwitches = "/S";

struct HandOver {
  enum class Kind {
    kFailed,            // error says why; nothing was started
    kUpdaterStarted,    // the bundle updater runs, Tarnlow should quit
    kExtracted,         // unpacked, nothing to replace: path is the new bundle
    kInstallerStarted,  // the installer runs, Tarnlow should quit
    kCancelled,         // the user cancelled; nothing more was done
  };
  Kind kind = Kind::kFailed;
  std::filesystem::path path;
  std::string error;
};

// The one installer of an unpacked Windows update: the single regular file
// whose name ends in ".exe" (in any case) at the top of folder. Empty with
// *error set when there is none, more than one, or the folder cannot be
// read.
std::filesystem::path archive_installer(const std::filesystem::path& folder, std::string* error);

// The last steps of an update whose file (named by update_file_name) is
// downloaded: the signature is checked against the key before anything
// is unpacked or started; a ".zip" is unpacked into "Tarnlow_Extracted"
// beside it (an old one removed first); on Windows its one installer
// (archive_installer) is then started, elsewhere, when the running
// executable sits in a bundle and the archive holds "Tarnlow.app", the
// updater script "update_mac.sh" is written beside it and started with
// /bin/bash; anything else is started as the installer (made executable,
// directly, in a session of its own; on Windows as a double-click opens
// it, with kInstallerSwitches). Every
// step's status text goes to status first. Once cancelled says so (asked
// after the signature check, and before the updater is started), nothing
// more is unpacked or started: kCancelled.
HandOver hand_over(const std::filesystem::path& file, std::string_view signature,
                   std::string_view public_key, const std::filesystem::path& executable,
                   const std::function<void(const std::string&)>& status,
                   const std::function<bool()>& cancelled = {});

}  // namespace tarnlow::update
