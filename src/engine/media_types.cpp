/*
 * Sorts files into categories by extension alone, through three fixed tables. A caller cuts the
 * extension with file_extension(), lowers its case itself and asks the lookups; sort_subfolder()
 * then turns the category into a folder name.
 */
#include "engine/media_types.h"

#include <algorithm>
#include <array>

namespace tarnlow::engine {
namespace {

// Also read by is_photo_extension() and carries_exif_gps(): a new entry changes their answers too.
constexpr std::array<std::string_view, 9> kPhotos = {".heic", ".jpg", ".png",  ".tif", ".tiff",
                                                     ".jpeg", ".hif", ".heif", ".insp"};
constexpr std::array<std::string_view, 12> kVideos = {".mxf", ".mkv",  ".mts",  ".avi",
                                                      ".mov", ".m4v",  ".m2ts", ".mp4",
                                                      ".crm", ".braw", ".r3d",  ".insv"};
constexpr std::array<std::string_view, 14> kRaws = {".dng", ".raf", ".nef", ".cr2", ".arw",
                                                    ".cr3", ".orf", ".rw2", ".pef", ".srw",
                                                    ".3fr", ".iiq", ".nrw", ".crw"};

template <std::size_t N>
bool in(const std::array<std::string_view, N>& set, std::string_view extension) {
  // Exact match, dot and case included: "jpg" and ".JPG" are both missed.
  return std::find(set.begin(), set.end(), extension) != set.end();
}

}  // namespace

std::string_view file_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  // Leading dots mark a hidden name, not an extension (".profile", "..jpg").
  if (name.substr(0, dot).find_first_not_of('.') == std::string_view::npos) return {};
  // A view into name, valid only while its characters live: "a.b.JPG" gives ".JPG".
  return name.substr(dot);
}

MediaCategory category_of(std::string_view lower_extension) {
  // No extension stands in two tables; one that did would take the first match.
  if (in(kPhotos, lower_extension)) return MediaCategory::kPhoto;
  if (in(kVideos, lower_extension)) return MediaCategory::kVideo;
  if (in(kRaws, lower_extension)) return MediaCategory::kRaw;
  return MediaCategory::kOther;
}

bool is_photo_extension(std::string_view lower_extension) { return in(kPhotos, lower_extension); }

bool carries_exif_gps(std::string_view lower_extension) {
  return in(kPhotos, lower_extension) || in(kRaws, lower_extension);
}

std::string_view sort_subfolder(MediaCategory category) {
  // No default case, so that a compiler can warn when a new category is left out.
  switch (category) {
    case MediaCategory::kPhoto:
    case MediaCategory::kRaw:
      return "Photos";
    case MediaCategory::kVideo:
      return "Videos";
    case MediaCategory::kOther:
      break;
  }
  return {};
}

}  // namespace tarnlow::engine
