// What a file is by its first bytes, whatever its name says: a photo or a
// clip under an extension that is not tracked is worth naming, so that the
// user can add the extension rather than lose it at the card's format.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tarnlow::engine {

enum class MediaContent { kNone, kHeif, kJpeg, kPng, kTiff, kRaw, kVideo };

// The kind's key as the offload record stores it: "heif", "jpeg", "png",
// "tiff", "raw", "video"; "" for kNone. Stable: older records are read with
// these.
std::string_view media_content_key(MediaContent content);

// The kind of a file from its first bytes (a few KiB are enough; fewer give
// kNone where a sign lies beyond them). lower_extension (dot included, ""
// for none) only tells TIFF from a TIFF-based RAW, and a camera's JPEG
// thumbnail of a clip (.thm) from a photo.
MediaContent media_content_of(std::span<const unsigned char> head,
                              std::string_view lower_extension);

// The same from the file itself (path as UTF-8 text), its first few KiB
// read once. A file that cannot be read (gone, a pipe, no permission) is
// kNone, never an error: the scan that asks counts it as untracked either
// way.
MediaContent media_content_of_file(const std::string& path);

}  // namespace tarnlow::engine
