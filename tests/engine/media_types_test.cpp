/*
 * Checks one table of file extensions against the functions that classify them. Each row holds an
 * extension and the answers expected for it, and a single test walks the table, so a new extension
 * needs one new row and no new test. The sort folder has no column of its own: it is worked out
 * from the row's category, and so is the answer expected of is_photo_extension.
 */
#include "engine/media_types.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tarnlow::engine {
namespace {

// The lookups match the lower-case form with its dot: ".orf" is raw, while ".ORF" and the empty
// extension fall to kOther.
struct Kind {
  std::string_view extension;
  MediaCategory category;
  bool exif_gps;  // the Atlas looks for a position in it
};

// Every tracked default, and some that are not media.
constexpr Kind kKinds[] = {
    {".jpg", MediaCategory::kPhoto, true},   {".jpeg", MediaCategory::kPhoto, true},
    {".png", MediaCategory::kPhoto, true},   {".heic", MediaCategory::kPhoto, true},
    {".tif", MediaCategory::kPhoto, true},   {".tiff", MediaCategory::kPhoto, true},
    {".hif", MediaCategory::kPhoto, true},   {".heif", MediaCategory::kPhoto, true},
    {".insp", MediaCategory::kPhoto, true},  {".dng", MediaCategory::kRaw, true},
    {".nef", MediaCategory::kRaw, true},     {".arw", MediaCategory::kRaw, true},
    {".cr2", MediaCategory::kRaw, true},     {".cr3", MediaCategory::kRaw, true},
    {".raf", MediaCategory::kRaw, true},     {".orf", MediaCategory::kRaw, true},
    {".rw2", MediaCategory::kRaw, true},     {".pef", MediaCategory::kRaw, true},
    {".srw", MediaCategory::kRaw, true},     {".3fr", MediaCategory::kRaw, true},
    {".iiq", MediaCategory::kRaw, true},     {".nrw", MediaCategory::kRaw, true},
    {".crw", MediaCategory::kRaw, true},     {".mp4", MediaCategory::kVideo, false},
    {".mov", MediaCategory::kVideo, false},  {".m4v", MediaCategory::kVideo, false},
    {".mts", MediaCategory::kVideo, false},  {".m2ts", MediaCategory::kVideo, false},
    {".mxf", MediaCategory::kVideo, false},  {".avi", MediaCategory::kVideo, false},
    {".mkv", MediaCategory::kVideo, false},  {".crm", MediaCategory::kVideo, false},
    {".braw", MediaCategory::kVideo, false}, {".r3d", MediaCategory::kVideo, false},
    {".insv", MediaCategory::kVideo, false}, {".xmp", MediaCategory::kOther, false},
    {".wav", MediaCategory::kOther, false},  {".thm", MediaCategory::kOther, false},
    {"", MediaCategory::kOther, false},      {".ORF", MediaCategory::kOther, false},
};

TEST(MediaTypes, EachExtensionHasItsCategorySubfolderAndGpsReading) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.extension);
    EXPECT_EQ(category_of(kind.extension), kind.category);
    EXPECT_EQ(carries_exif_gps(kind.extension), kind.exif_gps);
    // Raw files do not count as photos here: ".dng" must give false although it is sorted into the
    // same folder as ".jpg".
    EXPECT_EQ(is_photo_extension(kind.extension), kind.category == MediaCategory::kPhoto);
    // Photo and raw share the last branch: ".cr3" gives "Photos", ".crm" gives "Videos" and ".wav"
    // gives an empty name.
    const std::string_view folder = kind.category == MediaCategory::kVideo   ? "Videos"
                                    : kind.category == MediaCategory::kOther ? ""
                                                                             : "Photos";
    EXPECT_EQ(sort_subfolder(category_of(kind.extension)), folder);
  }
}

}  // namespace
}  // namespace tarnlow::engine
