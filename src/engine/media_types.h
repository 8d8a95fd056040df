// The fixed media categories. They do not follow the tracked extensions.
#pragma once

#include <string>
#include <string_view>

#include "engine/internal/transfer_stats.h"

namespace tarnlow::engine {

// The extension of a file name, dot included, as it stands: the part from
// the last dot on. None ("") when there is no dot or only dots come before it
// (".profile").
std::string_view file_extension(std::string_view name);

// Category of an extension given in lower case: photo (".jpg", ".jpeg",
// ".png", ".heic", ".hif", ".heif", ".tif", ".tiff", ".insp"), video (".mp4",
// ".mov", ..., ".crm", ".braw", ".r3d", ".insv"), RAW (".dng", ".cr2",
// ".cr3", ".nef", ".arw", ".raf", ".orf", ".rw2", ...) or other.
MediaCategory category_of(std::string_view lower_extension);

bool is_photo_extension(std::string_view lower_extension);

// Whether files of the extension (in lower case) keep their position in an
// EXIF GPS directory that the metadata reader can look for: the photos and
// the RAW files. Videos keep theirs, if at all, elsewhere.
bool carries_exif_gps(std::string_view lower_extension);

// "Photos" for photos and RAW files, "Videos" for videos, "" otherwise.
std::string_view sort_subfolder(MediaCategory category);

}  // namespace tarnlow::engine
