// The update server's manifest ("version.json"): what the newest version
// is and where to fetch it.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"

namespace tarnlow::update {

// Paths on the update server.
inline constexpr std::string_view kManifestPath = "/version.json";
inline constexpr std::string_view kDownloadPagePath = "/tarnlow";
inline constexpr std::string_view kWindowsInstallerPath = "/Tarnlow_Setup.exe";
inline constexpr std::string_view kMacPackagePath = "/Tarnlow_macOS.zip";

struct UpdateManifest {
  std::string version;  // white space around it removed; may be empty
  std::string download_url;
  std::string installer_url;
  std::string mac_installer_url;
};

// Reads the manifest's body into *manifest. Members left out take the server's defaults
// (origin followed by the paths above); other members are ignored. Fails
// (kBadData, *manifest untouched) when the body is not UTF-8, not JSON, not an object, when
// "version" is not a string, or when an address is not an absolute https address (an address from
// the network is opened in the browser or fetched: nothing but https is taken from it).
Status parse_manifest(std::string_view body, std::string_view origin, UpdateManifest* manifest);

// Whether text is an absolute https address with a host.
bool is_https_url(std::string_view text);

}  // namespace tarnlow::update
