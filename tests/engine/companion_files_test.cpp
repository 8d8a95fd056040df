// Companion files (an XMP, a voice memo, a GoPro's thumbnail and proxy, a
// Sony clip's metadata, a drone's subtitles) travel with their photo or
// clip; a camera's own catalogues are not the card's content. Cards laid out
// as the cameras lay them out, from real camera files: each is safe to
// format after one ingest into two destinations.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/copy_job.h"
#include "engine/internal/copy_hooks.h"
#include "engine/internal/housekeeping.h"
#include "offload/offload_record.h"
#include "offload/verdict.h"
#include "support/expect_ok.h"
#include "support/fixtures.h"
#include "support/log_capture.h"
#include "support/offload_record_checks.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

namespace tarnlow::engine {
namespace {

using offload::Safety;
using tarnlow::testing::expect_ok;
using tarnlow::testing::kMarch5;
using tarnlow::testing::kSecond;
using tarnlow::testing::put_file;
using tarnlow::testing::read_file;
using tarnlow::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Builds camera cards as plain folders in a temporary directory, ingests them through
// copy_files_to, and holds the verdict line against what arrived in the destinations, the offload
// record and the ASC MHL manifests. The structs and kLayouts feed the layout test; the fixture
// supplies paths, settings and the ingest call that the card tests share. A test lays out the
// card, and whatever the destination already holds, before it ingests. The record lasts as long as
// the fixture, so a later ingest in the same test sees what earlier ones recorded. The last test
// needs no card and asks the path classifiers directly.
struct Media {
  std::string path;     // on the card
  std::string fixture;  // under the shared media folder
};
// A file expected to follow another one. Its bytes are given inline, since the test compares the
// copy with them.
struct Companion {
  std::string path;
  std::string lead;  // the card path of the file it goes with
  std::string bytes;
};
// One camera's card. Housekeeping paths get placeholder content and must neither be copied nor
// counted in the verdict.
struct Layout {
  std::string camera;
  std::vector<Media> media;
  std::vector<Companion> companions;
  std::vector<std::string> housekeeping;
};

// The layout test finds copies by file name alone, so within one layout no two entries may share a
// name, and a lead must be the path of one of that layout's media. Names need not share a stem:
// GL010001.LRV goes with GX010001.MP4, and C0001M01.XML with C0001.MP4. A new row needs no other
// change, as the expected count is taken from the sizes of its lists.
const std::vector<Layout> kLayouts = {
    {"Canon",
     {{"DCIM/100CANON/IMG_0001.CR3", "raw/exiv2__Canon-R6-pruned.CR3"},
      {"DCIM/100CANON/IMG_0001.JPG", "jpeg/nogps/ianare__Canon_40D.jpg"},
      {"DCIM/100CANON/IMG_0002.HIF", "heic/exiv2__Canon.HIF"}},
     // With a RAW and its JPEG, the XMP and the voice memo go with the RAW.
     {{"DCIM/100CANON/IMG_0001.XMP", "DCIM/100CANON/IMG_0001.CR3", "<x:xmpmeta/>"},
      {"DCIM/100CANON/IMG_0001.WAV", "DCIM/100CANON/IMG_0001.CR3", "RIFF\x24\0\0\0WAVEfmt "},
      {"DCIM/100CANON/IMG_0002.WAV", "DCIM/100CANON/IMG_0002.HIF", "RIFF\x25\0\0\0WAVEfmt "}},
     {"MISC/CANONMSC.CTG", "MISC/AUTPRINT.MRK", "DCIM/CANONMSC/M0100.CTG"}},
    {"GoPro",
     {{"DCIM/100GOPRO/GX010001.MP4", "video/nom-exif__sony-a7-xavc.MP4"},
      {"DCIM/100GOPRO/GOPR0002.JPG", "jpeg/gps/go-exif__gps.jpg"}},
     {{"DCIM/100GOPRO/GX010001.THM", "DCIM/100GOPRO/GX010001.MP4", "thumbnail"},
      {"DCIM/100GOPRO/GL010001.LRV", "DCIM/100GOPRO/GX010001.MP4", "low-resolution proxy"}},
     {"MISC/version.txt", "Get_started_with_GoPro.url", "DCIM/100GOPRO/GP010003.SAV"}},
    {"Sony",
     {{"PRIVATE/M4ROOT/CLIP/C0001.MP4", "video/nom-exif__sony-a7-xavc.MP4"},
      {"DCIM/100MSDCF/DSC00001.ARW", "raw/exif-py__sony_alpha_a7iii.ARW"}},
     {{"PRIVATE/M4ROOT/CLIP/C0001M01.XML", "PRIVATE/M4ROOT/CLIP/C0001.MP4", "<NonRealTimeMeta/>"}},
     {"PRIVATE/M4ROOT/MEDIAPRO.XML", "PRIVATE/M4ROOT/STATUS.BIN", "PRIVATE/M4ROOT/CUEUP.XML",
      "PRIVATE/SONY/SONYCARD.IND", "AVF_INFO/AVIN0001.BNP"}},
    {"DJI",
     {{"DCIM/100MEDIA/DJI_0001.JPG", "jpeg/gps/exiv2__FurnaceCreekInn.jpg"},
      {"DCIM/100MEDIA/DJI_0002.MOV", "video/mei__with-gps.mov"},
      {"DCIM/100MEDIA/DJI_0003.DNG", "raw/exif-py__nikon_z_9_he_dx_cropped.dng"}},
     {{"DCIM/100MEDIA/DJI_0002.SRT", "DCIM/100MEDIA/DJI_0002.MOV", "1\n00:00:00,000 --> "},
      {"DCIM/100MEDIA/DJI_0002.LRF", "DCIM/100MEDIA/DJI_0002.MOV", "proxy"},
      {"DCIM/100MEDIA/DJI_0003.DNG.xmp", "DCIM/100MEDIA/DJI_0003.DNG", "<x:xmpmeta/>"}},
     {"MISC/IDX/DJI_0001.IDX", "MISC/LOG/FLY001.DAT"}},
    {"iPhone",
     {{"DCIM/100APPLE/IMG_0004.HEIC", "heic/exiv2__IMG_3578.heic"}},
     {{"DCIM/100APPLE/IMG_0004.AAE", "DCIM/100APPLE/IMG_0004.HEIC", "<plist/>"}},
     {}},
};

// Every regular file under folder, by its name.
std::multimap<std::string, std::filesystem::path> files_by_name(
    const std::filesystem::path& folder) {
  // A multimap keeps two files of one name in different folders apart, so a caller can tell a
  // duplicate (count 2) from a single copy.
  std::multimap<std::string, std::filesystem::path> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) found.emplace(entry.path().filename().string(), entry.path());
  }
  return found;
}

// Joins the text of the manifests in the destination's ascmhl folder. Directory order is
// unspecified, so the result is only good for substring searches. Without that folder the iterator
// throws and the test fails, so write_ascmhl has to be on before the ingest.
std::string manifests_under(const std::filesystem::path& folder) {
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(folder / "ascmhl")) {
    if (entry.path().extension() == ".mhl") text += read_file(entry.path());
  }
  return text;
}

// Holds one temporary tree per test, with cards, destinations, record and settings side by side in
// it.
class CompanionFiles : public ::testing::Test {
 public:
  void SetUp() override {
    expect_ok(settings_.set("report_directory", (dir_ / "reports").string()));
    expect_ok(settings_.set("generate_report", false));
  }

  std::filesystem::path card(const std::string& name) const { return dir_ / "cards" / name; }
  // Destinations sit directly in the temporary directory, so a test must not name one cards, data
  // or reports.
  std::filesystem::path dest(const std::string& name) const { return dir_ / name; }
  std::filesystem::path record_file() const { return dir_ / "data" / "offload-record.sqlite"; }

  // Takes destination names, not paths, and gives one result per destination. Tests read the
  // card's verdict from the first.
  std::vector<CopyResult> ingest(const std::filesystem::path& from,
                                 const std::vector<std::string>& dests) {
    CopyOptions options;
    set_hooks(options).offload_record = record_file();
    // The folder's name stands for the card's identity, as these cards are not real volumes. Cards
    // with the same label therefore stay distinct in the record, while a second ingest of the same
    // folder counts as the same card.
    set_hooks(options).card_identity = from.filename().string();
    std::vector<std::string> folders;
    for (const auto& name : dests) folders.push_back(dest(name).string());
    return copy_files_to(settings_, from.string(), "EOS_DIGITAL", folders, options);
  }

  // Day folders such as 2024/3.5.2024 depend on the local date, so the zone is pinned to keep the
  // expected paths the same on any machine.
  tarnlow::testing::ScopedTimeZone utc_{"UTC0"};
  // Must stay declared before settings_, whose initializer builds its paths from it.
  TempDir dir_;
  settings::SettingsManager settings_{
      dir_ / "settings.json",
      settings::default_settings({.macos = false, .home = "/home/test", .base_dir = dir_.path()})};
};

// Runs each layout through one ingest into two destinations, then checks each companion four ways:
// it lies in its lead's folder, has its own bytes, is on record and is listed in a manifest.
TEST_F(CompanionFiles, EachCameraLayoutIsSafeWithEveryCompanionBesideItsFile) {
  TARNLOW_REQUIRE_MEDIA(media);
  expect_ok(settings_.set("write_ascmhl", true));
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.camera);
    const std::filesystem::path root = card(layout.camera);
    // Runs on through the whole layout, so media and companions get distinct, rising times. For
    // Canon the media are at 1, 2 and 3 seconds past kMarch5 and the companions at 33, 63 and 93.
    std::int64_t at = kMarch5;
    for (const Media& file : layout.media) {
      put_file(root / file.path, read_file(media / file.fixture), at += kSecond);
    }
    for (const Companion& file : layout.companions) {
      put_file(root / file.path, file.bytes, at += 30 * kSecond);  // written after its photo
    }
    for (const std::string& file : layout.housekeeping) put_file(root / file, "camera", at);

    const std::vector<std::string> dests = {layout.camera + "-a", layout.camera + "-b"};
    const auto results = ingest(root, dests);
    ASSERT_EQ(results.size(), 2u);
    // The count is media plus companions: Canon gives 3 + 3 = 6. A housekeeping file taken for
    // content, or a companion left out, would change the number or the verdict.
    EXPECT_EQ(results[0].format_verdict.line,
              fmt::format("EOS_DIGITAL is safe to format: every one of its {} files has a verified "
                          "copy in 2 destinations.",
                          layout.media.size() + layout.companions.size()));
    for (const std::string& name : dests) {
      SCOPED_TRACE(name);
      EXPECT_EQ(results[0].files_copied, results[1].files_copied);
      const auto copies = files_by_name(dest(name));
      const auto known =
          tarnlow::testing::known_under(*tarnlow::testing::open_record(record_file()), dest(name));
      const std::string manifests = manifests_under(dest(name));
      for (const Companion& file : layout.companions) {
        const auto lead = std::filesystem::path(file.lead).filename().string();
        const auto own = std::filesystem::path(file.path).filename().string();
        // These two must be ASSERTs: the find calls below dereference their result, which a
        // missing name would make end(). A count of exactly 1 also rules out a second copy in
        // another folder.
        ASSERT_EQ(copies.count(lead), 1u) << lead;
        ASSERT_EQ(copies.count(own), 1u) << own;
        const std::filesystem::path copy = copies.find(own)->second;
        // Compared with the lead's folder, not a fixed day, because the media are real camera
        // files and the layout table does not say which day each one is filed under.
        EXPECT_EQ(copy.parent_path(), copies.find(lead)->second.parent_path()) << own;
        EXPECT_EQ(read_file(copy), file.bytes) << own;
        EXPECT_TRUE(known.contains(copy.generic_string())) << own << " is not on record";
        // The closing bracket before the path and the tag after it anchor the whole relative path,
        // so a longer path that merely ends the same way does not match.
        EXPECT_THAT(
            manifests,
            HasSubstr(">" + copy.lexically_relative(dest(name)).generic_string() + "</path>"));
      }
      for (const std::string& file : layout.housekeeping) {
        EXPECT_EQ(copies.count(std::filesystem::path(file).filename().string()), 0u) << file;
      }
    }
  }
}

// A name collision renames the file and its companions alike, a companion's
// name being taken too; the next ingest finds them all where they went.
TEST_F(CompanionFiles, ACollisionRenamesTheFileAndItsCompanionsTogether) {
  // Three groups collide in different ways: for the CR3 and the GoPro clip the lead's name is
  // taken, for the Sony clip only the companion's.
  const std::filesystem::path root = card("collide");
  const std::map<std::string, std::string> card_files = {
      {"DCIM/100CANON/IMG_0001.CR3", "raw"},
      {"DCIM/100CANON/IMG_0001.XMP", "xmp"},
      {"DCIM/100CANON/IMG_0001.CR3.xmp", "lightroom xmp"},
      {"DCIM/100GOPRO/GX010001.MP4", "clip"},
      {"DCIM/100GOPRO/GX010001.THM", "thumb"},
      {"DCIM/100GOPRO/GL010001.LRV", "proxy"},
      {"PRIVATE/M4ROOT/CLIP/C0001.MP4", "sony clip"},
      {"PRIVATE/M4ROOT/CLIP/C0001M01.XML", "metadata"},
  };
  // One time for the whole card, so a single suffix fits all the expected names below.
  for (const auto& [path, bytes] : card_files) put_file(root / path, bytes, kMarch5);
  expect_ok(settings_.set("write_ascmhl", true));
  // Another camera's files of the same names; for the Sony clip only its
  // metadata's name is taken.
  const std::filesystem::path day = dest("a") / "2024" / "3.5.2024";
  // Other bytes and a time one hour earlier, so these cannot pass for earlier copies of the card's
  // files.
  for (const char* name : {"IMG_0001.CR3", "GX010001.MP4", "C0001M01.XML"}) {
    put_file(day / name, "another camera's", kMarch5 - 3600 * kSecond);
  }
  // Has to exist before the ingest whose messages it collects.
  tarnlow::testing::LogCapture log;
  const auto first = ingest(root, {"a"});
  EXPECT_EQ(first[0].format_verdict.safety, Safety::kSafe) << first[0].format_verdict.line;
  EXPECT_THAT(
      log.messages("INFO"),
      ::testing::Contains("Found 3 media files and 5 companion files. Processing newest first..."));
  // The suffix is the file time in whole seconds, hence nanoseconds divided by kSecond. It goes
  // after the lead's stem, not at the end of the name: C0001M01.XML becomes
  // C0001_<seconds>M01.XML, and IMG_0001.CR3.xmp keeps .CR3.xmp behind the suffix, so the names
  // still pair up.
  const std::string s = std::to_string(kMarch5 / kSecond);
  const std::map<std::string, std::string> expected = {
      {"IMG_0001_" + s + ".CR3", "raw"},
      {"IMG_0001_" + s + ".XMP", "xmp"},
      {"IMG_0001_" + s + ".CR3.xmp", "lightroom xmp"},
      {"GX010001_" + s + ".MP4", "clip"},
      {"GX010001_" + s + ".THM", "thumb"},
      {"GL010001_" + s + ".LRV", "proxy"},
      {"C0001_" + s + ".MP4", "sony clip"},
      {"C0001_" + s + "M01.XML", "metadata"},
  };
  const auto known =
      tarnlow::testing::known_under(*tarnlow::testing::open_record(record_file()), dest("a"));
  const std::string manifests = manifests_under(dest("a"));
  for (const auto& [name, bytes] : expected) {
    EXPECT_EQ(read_file(day / name), bytes) << name;
    EXPECT_TRUE(known.contains((day / name).generic_string())) << name << " is not on record";
    EXPECT_THAT(manifests, HasSubstr(">2024/3.5.2024/" + name + "</path>"));
  }
  // Eight files from the card plus the three that were there: 11, so nothing was overwritten or
  // copied twice.
  EXPECT_EQ(tarnlow::testing::files_under(day).size(), expected.size() + 3);

  // The plain names are still taken by the other camera's files. If the renamed copies were not
  // recognised, this run would copy again and the count of 11 would grow.
  const auto again = ingest(root, {"a"});
  EXPECT_EQ(again[0].files_copied, 0);
  EXPECT_EQ(again[0].format_verdict.safety, Safety::kSafe) << again[0].format_verdict.line;
  EXPECT_EQ(tarnlow::testing::files_under(day).size(), expected.size() + 3);
}

// Off, companions are untracked as before; the camera's housekeeping is
// never counted either way.
TEST_F(CompanionFiles, SwitchedOffCompanionsKeepTheCardFromBeingSafe) {
  // Four files on the card: one photo, two companions and one housekeeping file. The verdict names
  // 2 untracked files, not 3, so the print order is left out even with the switch off.
  const std::filesystem::path root = card("off");
  put_file(root / "DCIM/100CANON/IMG_0001.CR3", "raw", kMarch5);
  put_file(root / "DCIM/100CANON/IMG_0001.XMP", "xmp", kMarch5);
  put_file(root / "DCIM/100CANON/IMG_0001.WAV", "memo", kMarch5);
  put_file(root / "MISC/AUTPRINT.MRK", "print order", kMarch5);
  expect_ok(settings_.set("copy_companions", false));
  const auto results = ingest(root, {"a"});
  EXPECT_EQ(results[0].format_verdict.line,
            "EOS_DIGITAL is not safe to format: 2 untracked files (.WAV, .XMP).");
  EXPECT_THAT(tarnlow::testing::files_under(dest("a")),
              ::testing::ElementsAre("2024/3.5.2024/IMG_0001.CR3"));
}

// Whatever the destination holds already, a companion ends up beside its
// file or nowhere: its own earlier copy beside the file does not rename the
// file away from it; the same bytes elsewhere do not stand in for it; and a
// file kept out by the skip policy keeps its companion out too, rather than
// beside another camera's file of that name.
TEST_F(CompanionFiles, ACompanionStaysWithItsFileWhateverTheDestinationHolds) {
  // A file placed in the destination before the ingest. Its time matters as well as its bytes, as
  // both decide whether it can be an earlier copy.
  struct Existing {
    std::string path;
    std::string bytes;
    std::int64_t mtime_ns;
  };
  // The name doubles as the destination folder, so it must be unique and valid as a file name. The
  // after list is the complete content expected, in the order files_under gives it.
  struct Case {
    std::string name;
    std::string policy;
    std::vector<Existing> existing;
    std::vector<std::string> after;
    bool safe;
  };
  // Later than the photo, so the pair does not share a time. An existing XMP with this time and
  // the same bytes matches the one on the card.
  const std::int64_t xmp_time = kMarch5 + 30 * kSecond;
  const std::string day = "2024/3.5.2024/";
  // In the first case a plain IMG_0001.CR3 is expected: a suffix would mean the XMP had been taken
  // for a collision. In the second the XMP must be copied again, giving three files. In the third
  // the folder stays as it was, because an XMP there would describe the wrong photo.
  const std::vector<Case> cases = {
      {"its own XMP already there",
       "rename",
       {{day + "IMG_0001.XMP", "xmp", xmp_time}},
       {day + "IMG_0001.CR3", day + "IMG_0001.XMP"},
       true},
      {"the same XMP elsewhere",
       "rename",
       {{"other/IMG_0001.XMP", "xmp", xmp_time}},
       {day + "IMG_0001.CR3", day + "IMG_0001.XMP", "other/IMG_0001.XMP"},
       true},
      {"another camera's CR3, skip",
       "skip",
       {{day + "IMG_0001.CR3", "another camera's", kMarch5 - 3600 * kSecond}},
       {day + "IMG_0001.CR3"},
       false},
  };
  const std::filesystem::path root = card("pair");
  put_file(root / "DCIM/100CANON/IMG_0001.CR3", "raw", kMarch5);
  put_file(root / "DCIM/100CANON/IMG_0001.XMP", "xmp", xmp_time);
  // The card, its identity and the record are shared by the cases; only the destination is new.
  // The skip case thus has to come out not safe although the earlier cases recorded copies of the
  // same files elsewhere.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set in each round, since the settings outlive a case and would carry the previous policy
    // over.
    expect_ok(settings_.set("conflict_policy", c.policy));
    for (const Existing& file : c.existing)
      put_file(dest(c.name) / file.path, file.bytes, file.mtime_ns);
    const auto results = ingest(root, {c.name});
    EXPECT_EQ(results[0].format_verdict.safety == Safety::kSafe, c.safe)
        << results[0].format_verdict.line;
    EXPECT_EQ(tarnlow::testing::files_under(dest(c.name)), c.after);
    // Whatever the policy, files that were there before keep their bytes.
    for (const Existing& file : c.existing) {
      EXPECT_EQ(read_file(dest(c.name) / file.path), file.bytes) << file.path;
    }
  }
}

// The housekeeping table names folders and files, not what is in them: a
// photo there by its bytes stays the card's, untracked, and says so.
TEST_F(CompanionFiles, APhotoInAHousekeepingPlaceIsNeverDropped) {
  // The .JPE lies in a housekeeping folder and the .SAV has a housekeeping extension, yet both
  // hold a JPEG and must be reported. AUTPRINT.MRK holds no photo and must not appear in the
  // verdict. The .JPG is the tracked photo that is copied normally.
  const std::filesystem::path root = card("misc");
  put_file(root / "DCIM/100CANON/IMG_0001.JPG", tarnlow::testing::tiny_jpeg(), kMarch5);
  put_file(root / "MISC/EDIT0001.JPE", tarnlow::testing::tiny_jpeg(), kMarch5);
  put_file(root / "DCIM/100CANON/IMG_0002.SAV", tarnlow::testing::tiny_jpeg(), kMarch5);
  put_file(root / "MISC/AUTPRINT.MRK", "[HDR]", kMarch5);
  const auto results = ingest(root, {"a"});
  EXPECT_EQ(results[0].format_verdict.line,
            "EOS_DIGITAL is not safe to format: 1 JPEG photo (.SAV) is not tracked: add .sav under "
            "Settings, 1 JPEG photo (.JPE) is not tracked: add .jpe under Settings.");
}

// The housekeeping table by path on the card: what it names, and what
// merely looks like it (a folder of that name deeper down is the user's).
TEST(CameraHousekeeping, TheTableNamesOnlyWhatCamerasWrite) {
  // Paths are relative to the card's root. The true rows also cover lower case and backslashes.
  // The false rows mark the limits: MISC counts only at the root, MISC.TXT is a file and not that
  // folder, .CPI belongs in CLIPINF and not PLAYLIST, and clips and their metadata are content.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"MISC/AUTPRINT.MRK", true},
      {"misc/version.txt", true},
      {"MISC\\AUTPRINT.MRK", true},
      {"DCIM/CANONMSC/M0100.CTG", true},
      {"DCIM/100CANON/IMG_0001.CTG", true},
      {"PRIVATE/M4ROOT/MEDIAPRO.XML", true},
      {"PRIVATE/AVCHD/BDMV/PLAYLIST/00000.MPL", true},
      {"PRIVATE/AVCHD/BDMV/CLIPINF/00000.CPI", true},
      {"PRIVATE/AVCHD/BDMV/INDEX.BDM", true},
      {"DCIM/100NIKON/NC_FLLST.DAT", true},
      {"Get_started_with_GoPro.url", true},
      {"Projects/MISC/notes.txt", false},
      {"DCIM/100CANON/MISC.TXT", false},
      {"PRIVATE/AVCHD/BDMV/STREAM/00000.MTS", false},
      {"PRIVATE/M4ROOT/CLIP/C0001M01.XML", false},
      {"PRIVATE/AVCHD/BDMV/PLAYLIST/00000.CPI", false},
      {"notes.txt", false},
  };
  for (const auto& [path, housekeeping] : cases) {
    EXPECT_EQ(internal::camera_housekeeping(path), housekeeping) << path;
  }
  // The prefix alone decides here: the same name without the leading ._ is an ordinary photo, as
  // the third check shows.
  EXPECT_TRUE(internal::computer_file("DCIM/100CANON/._IMG_0001.JPG"));
  EXPECT_TRUE(internal::computer_file(".Spotlight-V100/Store-V2/x"));
  EXPECT_FALSE(internal::computer_file("DCIM/100CANON/IMG_0001.JPG"));
  // The halves the card scan asks, once per folder and once per name.
  EXPECT_TRUE(internal::computer_folder("DCIM/.Trashes/501/"));
  // The folder check takes a path with its trailing slash, and an empty path is not a computer's
  // folder. The name check takes the bare file name.
  EXPECT_FALSE(internal::computer_folder("DCIM/100CANON/"));
  EXPECT_FALSE(internal::computer_folder(""));
  EXPECT_TRUE(internal::computer_name("Thumbs.db"));
  EXPECT_FALSE(internal::computer_name("IMG_0001.JPG"));
}

}  // namespace
}  // namespace tarnlow::engine
