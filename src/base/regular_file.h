// Opening a file from a card as a regular file only (POSIX).
//
// A card is outside input: a tracked name may be a named pipe (opening it
// for reading waits for a writer for ever) or a device (read without end).
// Such files are opened without blocking and refused by their type.
#pragma once

#include <filesystem>

#include "base/file_io.h"

namespace tarnlow {

// A read-only descriptor of a regular file, in blocking mode, or -1 with
// errno set (EINVAL for anything but a regular file).
int open_regular_fd(const std::filesystem::path& path);

// The status after open_regular_fd failed: the OS error with the path, or
// "not a regular file: '{path}'".
Status regular_file_error(const std::filesystem::path& path);

}  // namespace tarnlow
