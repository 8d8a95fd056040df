// Where a download and what is unpacked from it are kept.
#pragma once

#include <filesystem>
#include <string>

namespace tarnlow::update {

// A folder of Tarnlow's own in the system's temporary folder, for the
// update files: on POSIX systems "tarnlow-update-{uid}", made readable and
// writable by its owner alone and refused when it is a link, is owned by
// another user or is open to others (another user could otherwise plant a
// link under a name Tarnlow writes to). Empty with *error set when it
// cannot be had.
std::filesystem::path private_update_folder(std::string* error);

}  // namespace tarnlow::update
