// Which volume a card is, beyond its label (two cards are often both
// "EOS_DIGITAL"): the file system's UUID or serial number where the system
// gives one.
#pragma once

#include <filesystem>
#include <string>

namespace tarnlow::engine {

// Empty when the system tells none (a folder on the system disk of some
// setups, a network share, a FUSE file system).
std::string volume_identity(const std::filesystem::path& root);

}  // namespace tarnlow::engine
