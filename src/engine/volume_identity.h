// Which volume a card is, beyond its label (two cards are often both
// "EOS_DIGITAL"): the file system's UUID or serial number where the system
// gives one.
#pragma once

#include <filesystem>
#include <string>

namespace tarnlow::engine {

// The file system's UUID (FAT and exFAT: the serial, "EBF8-F641") of the
// volume holding root, as platform::probe_volume() reads it. Empty when the
// system tells none: no block device behind the mount (tmpfs, a plain FUSE
// file system, a network share), or macOS.
std::string volume_identity(const std::filesystem::path& root);

}  // namespace tarnlow::engine
