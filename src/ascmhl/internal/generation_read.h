// One generation of a history, read for what a new generation carries on
// (its patterns, its records): only a plain name of a regular file in the
// history's own folder, never a path elsewhere, a link or a device.
#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "ascmhl/internal/manifest.h"

namespace tarnlow::ascmhl::internal {

// A name the chain gives a generation: throws unless it is a plain name
// that leads nowhere else, of a regular file in folder (the history's own)
// or of nothing there yet.
void check_generation_name(const std::filesystem::path& folder, const std::string& name);

// The names of the generation files in folder (the history's own), as the
// standard names them ("NNNN_….mhl"), chained or not.
std::set<std::string> generation_files(const std::filesystem::path& folder);

// The generation named in the chain, read as a stream, each record given to
// *on_record when there is one; throws saying why it cannot be read whole.
Manifest read_generation(const std::filesystem::path& root, const std::string& name,
                         const std::function<void(ManifestRecord&&)>* on_record);

}  // namespace tarnlow::ascmhl::internal
