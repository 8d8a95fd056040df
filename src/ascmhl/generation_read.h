// One generation of a history, read for what a new generation carries on
// (its patterns, its records): only a plain name of a regular file in the
// history's own folder, never a path elsewhere, a link or a device.
#pragma once

#include <filesystem>
#include <string>

#include "ascmhl/internal.h"

namespace tarnlow::ascmhl::internal {

// The parsed generation named in the chain; throws saying why it cannot be.
XmlDocument read_generation(const std::filesystem::path& root, const std::string& name);

}  // namespace tarnlow::ascmhl::internal
