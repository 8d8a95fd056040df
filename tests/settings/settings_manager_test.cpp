/*
 * Runs SettingsManager against real files and checks three things together: the value in memory,
 * the bytes on disk and the log lines. Most tests build a store from a path and default_settings,
 * change it through set or save, then read the file directly or open a second store on it. The
 * load tests fix how file values, defaults and broken files combine. The save tests fix what stays
 * on disk when a write fails and what happens to edits made in the file meanwhile. LogCapture has
 * to exist before the action whose messages a test counts.
 */
#include "settings/settings_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/expect_ok.h"
#include "support/fixtures.h"
#include "support/log_capture.h"
#include "support/scratch_mount.h"
#include "support/temp_dir.h"

namespace tarnlow::settings {
namespace {

using tarnlow::testing::LogCapture;
using tarnlow::testing::read_file;
using tarnlow::testing::ScratchMount;
using tarnlow::testing::TempDir;
using tarnlow::testing::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The installed flag is left at its default here, so the reports folder is expected below
// base_dir.
const DefaultsContext kLinux{.macos = false, .home = "/home/ana", .base_dir = "/opt/tarnlow"};

// Written out by hand: the byte-exact file a first start must produce.
constexpr std::string_view kDefaultFile = R"({
    "target_drives": {},
    "destination_root": "",
    "theme": "dark",
    "run_on_startup": false,
    "verify_checksum": true,
    "auto_eject": true,
    "generate_report": true,
    "report_directory": "/opt/tarnlow/reports",
    "enable_atlas": true,
    "sound_notifications": true,
    "desktop_notifications": true,
    "conflict_policy": "rename",
    "naming_convention": "YYYY/M.D.YYYY",
    "auto_scan_atlas": false,
    "sort_media_types": false,
    "write_ascmhl": false,
    "ascmhl_author": "",
    "ascmhl_location": "",
    "ascmhl_comment": "",
    "copy_companions": true,
    "auto_update_check": true,
    "media_extensions": [
        ".jpg",
        ".jpeg",
        ".png",
        ".heic",
        ".tif",
        ".tiff",
        ".mp4",
        ".mov",
        ".m4v",
        ".mts",
        ".m2ts",
        ".mxf",
        ".avi",
        ".mkv",
        ".dng",
        ".nef",
        ".arw",
        ".cr2",
        ".cr3",
        ".raf",
        ".hif",
        ".heif",
        ".crm",
        ".braw",
        ".r3d",
        ".orf",
        ".rw2",
        ".pef",
        ".srw",
        ".3fr",
        ".iiq",
        ".nrw",
        ".crw",
        ".insv",
        ".insp"
    ],
    "drive_metadata": {}
})";

// A folder below base as this system joins paths ('\\' on Windows).
std::string below(const char* base, std::initializer_list<const char*> parts) {
  // Appending part by part lets the path class choose the separator, so expected values match what
  // the settings code produces on the same system.
  std::filesystem::path path = base;
  for (const char* part : parts) path /= part;
  return tarnlow::utf8_text(path);
}

// The defaults' file with the report folder as this system writes it.
std::string default_file() {
  std::string text(kDefaultFile);
  // The search text includes the quotes because dump() returns a quoted JSON string, with any
  // backslashes escaped. The two then swap one for one.
  const std::string unix_form = "\"/opt/tarnlow/reports\"";
  text.replace(text.find(unix_form), unix_form.size(),
               Json(below("/opt/tarnlow", {"reports"})).dump());
  return text;
}

// The names in the file's folder, sorted.
std::vector<std::string> files_beside(const std::filesystem::path& file) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified. Sorting also puts "settings.json" before
  // "settings.json.bad-...", which is why callers find the kept copy at names[1].
  std::sort(names.begin(), names.end());
  return names;
}

// Keys come back in file order, which the merge test depends on.
std::vector<std::string> keys_of(const std::string& text) {
  std::vector<std::string> keys;
  // The parsed value needs a name: items() only refers to it, and a temporary would be gone before
  // the loop ran.
  const Json parsed = Json::parse(text);
  for (const auto& [key, value] : parsed.items()) keys.push_back(key);
  return keys;
}

// Construction alone must create the file. A second start on that file has to load it without a
// log line and leave its bytes alone, and an explicit save must reproduce the same bytes.
TEST(SettingsFirstStart, WritesTheDefaultsByteForByteAndReadsThemBackUnchanged) {
  TempDir dir;
  const auto file = dir / "settings.json";
  {
    // The block ends the first store before the second one opens the same file.
    SettingsManager store(file, default_settings(kLinux));
    EXPECT_EQ(read_file(file), default_file());
  }
  LogCapture log;
  SettingsManager again(file, default_settings(kLinux));
  EXPECT_EQ(read_file(file), default_file());
  EXPECT_THAT(log.lines(), IsEmpty());
  tarnlow::testing::expect_ok(again.save());
  EXPECT_EQ(read_file(file), default_file());
  // Matches the 35 entries written out in kDefaultFile.
  EXPECT_EQ(again.get("media_extensions").size(), 35u);
}

// Two things can move the reports folder below the home folder: macOS, and an installed program.
// Only macOS also fills in destination_root; the installed case leaves it empty.
TEST(SettingsDefaults, MacOSReplacesTheTwoFoldersUnderTheHomeFolder) {
  const Json mac =
      default_settings({.macos = true, .home = "/Users/ana", .base_dir = "/Applications/X"});
  EXPECT_EQ(mac["destination_root"], below("/Users/ana", {"Pictures", "Tarnlow_Backup"}));
  EXPECT_EQ(mac["report_directory"],
            below("/Users/ana", {"Pictures", "Tarnlow_Backup", "Reports"}));
  const Json other = default_settings(kLinux);
  EXPECT_EQ(other["destination_root"], "");
  EXPECT_EQ(other["report_directory"], below("/opt/tarnlow", {"reports"}));
  // Installed in /usr/bin, which no user may write: the reports go home.
  const Json installed =
      default_settings({.home = "/home/ana", .base_dir = "/usr/bin", .installed = true});
  EXPECT_EQ(installed["report_directory"],
            below("/home/ana", {"Pictures", "Tarnlow_Backup", "Reports"}));
  EXPECT_EQ(installed["destination_root"], "");
  // Same keys in the same order either way.
  std::vector<std::string> mac_keys, other_keys;
  for (const auto& [k, v] : mac.items()) mac_keys.push_back(k);
  for (const auto& [k, v] : other.items()) other_keys.push_back(k);
  // Comparing the vectors checks the order as well as the names, since the order decides how the
  // file is laid out.
  EXPECT_EQ(mac_keys, other_keys);
  EXPECT_EQ(mac_keys.size(), 23u);
}

TEST(SettingsLoad, KeysOfTheFileReplaceDefaultsAndExtraKeysFollowThemInFileOrder) {
  TempDir dir;
  const auto file = dir / "settings.json";
  // "theme" exists in the defaults, so it keeps its place there and takes the new value. "zeta"
  // and "alpha" do not, so they follow the defaults in the order of the file, not of the alphabet.
  write_file(file,
             R"({"zeta": 1, "theme": "light", "alpha": {"x": [1, 2]}, "media_extensions": []})");
  SettingsManager store(file, default_settings(kLinux));
  EXPECT_EQ(store.get("theme"), "light");
  EXPECT_EQ(store.get("zeta"), 1);
  EXPECT_EQ(store.get("media_extensions"), Json::array());  // shallow merge: replaced whole
  EXPECT_EQ(store.get("auto_eject"), true);                 // missing from the file

  // Loading does not add the missing defaults to the file by itself here; this set is what writes
  // the merged result.
  tarnlow::testing::expect_ok(store.set("new_key", "n"));
  const auto keys = keys_of(read_file(file));
  // 23 defaults, two extra keys from the file and the one just set make 26. Index 22 is therefore
  // the last default, and the extras start at 23.
  ASSERT_EQ(keys.size(), 26u);
  EXPECT_EQ(keys[0], "target_drives");
  EXPECT_EQ(keys[22], "drive_metadata");
  EXPECT_THAT(std::vector(keys.begin() + 23, keys.end()), ElementsAre("zeta", "alpha", "new_key"));
  EXPECT_EQ(Json::parse(read_file(file))["alpha"], Json::parse(R"({"x": [1, 2]})"));
}

// A file written before the later formats joined the defaults: its list
// is the user's choice, kept exactly through a load and a save.
TEST(SettingsLoad, AStoredExtensionListIsKeptAsItIsAndGainsNoNewDefaults) {
  TempDir dir;
  const auto file = dir / "settings.json";
  const Json stored = Json::parse(R"([".jpg", ".CR3", ".mov", ".xyz"])");
  // Guards the test itself: if the defaults lacked .hif, a list that gained nothing would prove
  // nothing.
  ASSERT_THAT(default_settings(kLinux)["media_extensions"], ::testing::Contains(".hif"));
  write_file(file, Json{{"media_extensions", stored}}.dump());
  {
    SettingsManager store(file, default_settings(kLinux));
    EXPECT_EQ(store.get("media_extensions"), stored);
    tarnlow::testing::expect_ok(store.save());
  }
  // Upper-case .CR3 and the unknown .xyz must survive too, so the list is neither normalised nor
  // filtered.
  EXPECT_EQ(Json::parse(read_file(file))["media_extensions"], stored);
  SettingsManager again(file, default_settings(kLinux));
  EXPECT_EQ(again.get("media_extensions"), stored);
}

// Callers can rely on a list for each destination that was stored as text, while the user's file
// keeps its form until something is saved. A value that is neither text nor list, like the 5 under
// ODD, passes through unchanged.
TEST(SettingsLoad, ASingleDestinationStringBecomesAnArrayInMemoryOnly) {
  TempDir dir;
  const auto file = dir / "settings.json";
  const std::string original =
      R"({"target_drives": {"EOS_DIGITAL": "/backup/a", "NIKON": ["/b", "c"], "ODD": 5}})";
  write_file(file, original);
  SettingsManager store(file, default_settings(kLinux));
  EXPECT_EQ(store.get("target_drives"),
            Json::parse(R"({"EOS_DIGITAL": ["/backup/a"], "NIKON": ["/b", "c"], "ODD": 5})"));
  // Had the conversion counted as a change to write, the file would already differ here.
  EXPECT_EQ(read_file(file), original);
  tarnlow::testing::expect_ok(store.save());
  EXPECT_EQ(Json::parse(read_file(file))["target_drives"]["EOS_DIGITAL"],
            Json::array({"/backup/a"}));
}

// Arrays in arrays, depth levels deep: "[[[...]]]".
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Files that must leave every default in force, log the load failure, and
// stay byte-for-byte as they were until the first set().
struct BadFile {
  // Becomes the last part of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  // Held as std::string because some cases build their nesting at run time.
  std::string contents;
  const char* error_part;  // expected inside the logged error text
};

// Needs no shared set-up; it only ties the BadFile parameter to the test below.
class SettingsBadFile : public ::testing::TestWithParam<BadFile> {};

// Follows one broken file through its stages: load fails and defaults apply, an unchanged set
// leaves the file alone, and the first real change moves the broken file aside and writes a new
// one. Only then is the load error cleared.
TEST_P(SettingsBadFile, KeepsDefaultsLogsTheErrorAndLeavesTheFileUntilTheFirstSet) {
  TempDir dir;
  const auto file = dir / "settings.json";
  write_file(file, GetParam().contents);
  // The load happens in the constructor, so the capture has to start before it.
  LogCapture log;
  SettingsManager store(file, default_settings(kLinux));

  const auto errors = log.messages("ERROR");
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(log.lines());
  EXPECT_THAT(errors[0], StartsWith("Failed to load settings: "));
  EXPECT_THAT(errors[0], HasSubstr(GetParam().error_part));
  const Json defaults = default_settings(kLinux);
  for (const auto& [key, value] : defaults.items()) EXPECT_EQ(store.get(key), value) << key;
  // Several cases carry this key in otherwise readable text. Null means it was not taken over, so
  // a file is either merged as a whole or not at all.
  EXPECT_EQ(store.get("theme_extra"), nullptr);  // nothing of the bad file merged
  EXPECT_EQ(read_file(file), GetParam().contents);
  // The prefix "Failed to load settings: " is 25 characters long, and load_error() holds only the
  // text after it.
  EXPECT_EQ(store.load_error(), std::optional<std::string>(errors[0].substr(25)));

  // A value stored again as it is (the window's start-up does so) writes
  // nothing; Save Configuration does, but keeps the file aside first.
  EXPECT_TRUE(store.set("theme", "dark").is_ok());
  EXPECT_EQ(read_file(file), GetParam().contents);
  EXPECT_THAT(files_beside(file), ElementsAre("settings.json"));

  // "light" differs from the default "dark", so this is the first set that has something to write.
  EXPECT_TRUE(store.set("theme", "light").is_ok());
  EXPECT_EQ(Json::parse(read_file(file))["theme"], "light");
  const std::vector<std::string> names = files_beside(file);
  // Exactly two files: the new settings file and the kept copy, with no temporary file left beside
  // them.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_THAT(names[1], StartsWith("settings.json.bad-"));
  EXPECT_EQ(read_file(dir / names[1]), GetParam().contents);
  // The first error is the failed load from the start; the second tells the user where the old
  // file went.
  ASSERT_EQ(log.messages("ERROR").size(), 2u);
  EXPECT_EQ(log.messages("ERROR")[1], "The settings file that failed to load was kept as " +
                                          (dir / names[1]).string() + "; a new one is written.");
  EXPECT_EQ(store.load_error(), std::nullopt);
}

// Truncated sets theme to "light" before it breaks off, so a partial load would show up as a wrong
// theme. TargetDrivesNotObject is valid JSON, yet the wrong type of one key rejects the whole
// file. The deep cases place the nesting under a known and an unknown key, so the limit cannot
// depend on the key.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsBadFile,
    ::testing::Values(
        BadFile{"NotJson", "theme = dark", "parse error"}, BadFile{"Empty", "", "parse error"},
        BadFile{"Truncated", R"({"theme": "light", "theme_extra": 1, "media_ext)", "parse error"},
        BadFile{"TopLevelArray", R"([{"theme": "light"}])", "not an object"},
        BadFile{"TargetDrivesNotObject", R"({"theme_extra": 1, "target_drives": ["/a"]})",
                "target_drives"},
        BadFile{"InvalidUtf8", "{\"theme_extra\": \"\xff\xfe\"}", "parse error"},
        BadFile{"DeepUnderTheme", R"({"theme": )" + nested(100'000) + "}", "nested deeper than 64"},
        BadFile{"DeepUnderAnUnknownKey", R"({"theme_extra": )" + nested(20'000) + "}",
                "nested deeper than 64"}),
    [](const auto& test) { return std::string(test.param.name); });

// 60 arrays inside the outer object make 61 levels, which is within the limit of 64 that the deep
// cases above exceed.
TEST(SettingsLoad, NestingWithinTheLimitLoads) {
  TempDir dir;
  const auto file = dir / "settings.json";
  const std::string text = R"({"theme_extra": )" + nested(60) + "}";
  write_file(file, text);
  LogCapture log;
  SettingsManager store(file, default_settings(kLinux));
  EXPECT_THAT(log.messages("ERROR"), IsEmpty());
  EXPECT_EQ(store.get("theme_extra").dump(), nested(60));
}

TEST(SettingsLoad, AFolderInPlaceOfTheFileIsAFailedLoadNotACrash) {
  TempDir dir;
  const auto file = dir / "settings.json";
  // A folder at this path exists but cannot be read as text, which is a different failure from a
  // missing file; a missing one gets the defaults written.
  std::filesystem::create_directory(file);
  LogCapture log;
  SettingsManager store(file, default_settings(kLinux));
  ASSERT_EQ(log.messages("ERROR").size(), 1u);
  EXPECT_THAT(log.messages("ERROR")[0], StartsWith("Failed to load settings: "));
  EXPECT_THAT(log.messages("ERROR")[0], HasSubstr("Is a directory"));
  EXPECT_EQ(store.get("theme"), "dark");
}

// A pipe would block the start for ever; a huge file would be held whole.
TEST(SettingsLoad, APipeOrAHugeFileInPlaceOfTheFileIsAFailedLoadNotAHang) {
  TempDir dir;
  const auto huge = dir / "huge.json";
  write_file(huge, "");
  // Grows the empty file to 65 MiB, just above the limit of 64, without the test having to write
  // that much data.
  std::filesystem::resize_file(huge, std::uintmax_t{65} << 20);
  std::vector<std::pair<std::filesystem::path, const char*>> cases = {{huge, "larger than 64 MiB"}};
#ifndef _WIN32  // no FIFOs on Windows
  const auto pipe = dir / "pipe.json";
  // Nothing ever opens this pipe for writing, so a plain blocking open for reading would wait for
  // ever.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  cases.emplace_back(pipe, "not a regular file");
#endif
  for (const auto& [file, reason] : cases) {
    // A fresh capture for each file keeps the count at one error per load.
    LogCapture log;
    SettingsManager store(file, default_settings(kLinux));
    ASSERT_EQ(log.messages("ERROR").size(), 1u) << file;
    EXPECT_THAT(log.messages("ERROR")[0], StartsWith("Failed to load settings: "));
    EXPECT_THAT(log.messages("ERROR")[0], HasSubstr(reason));
    EXPECT_EQ(store.get("theme"), "dark");
  }
}

TEST(SettingsUnicode, NonAsciiLabelsAreWrittenAsEscapesAndReadBackIdentical) {
  TempDir dir;
  const auto file = dir / "settings.json";
  const Json drives = {{"Łódź 📷", {"/média/Ärger", "相机"}}};
  {
    SettingsManager store(file, default_settings(kLinux));
    tarnlow::testing::expect_ok(store.set("target_drives", drives));
  }
  const std::string text = read_file(file);
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass the
  // comparison.
  for (const char c : text)
    ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "file must be pure ASCII";
  // The camera is U+1F4F7, beyond the 16 bits one escape can hold, so it is written as a surrogate
  // pair. 0x1F4F7 - 0x10000 = 0xF4F7; the upper bits give d83d and the lower ten give dcf7.
  EXPECT_THAT(text, HasSubstr(R"("\u0141\u00f3d\u017a \ud83d\udcf7": [)"));
  SettingsManager again(file, default_settings(kLinux));
  EXPECT_EQ(again.get("target_drives"), drives);
}

TEST(SettingsUnicode, OnlyCharactersOutsideAsciiAreEscapedNotDel) {
  // The literals are split after \x7f because a hex escape takes as many hex digits as follow, and
  // the "b" would be read as one of them. In the last case the control character 01 is escaped,
  // DEL stays a raw byte and the two bytes of the accented letter become one escape.
  const std::pair<std::string, std::string> cases[] = {
      {"a\x7f"
       "b",
       "\"a\x7f"
       "b\""},
      {"\\u007f", R"("\\u007f")"},  // a backslash and text, not DEL
      {"\\\x7f", "\"\\\\\x7f\""},   // a backslash, then DEL
      {"\x01\x7f\xc3\xa9", "\"\\u0001\x7f\\u00e9\""},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(serialize_settings(Json{{"k", value}}), "{\n    \"k\": " + expected + "\n}");
    // Reading the text back must give the same value, whichever characters were escaped.
    EXPECT_EQ(Json::parse(serialize_settings(Json{{"k", value}}))["k"], value);
  }
}

// The fallback is used only when the key is absent. A stored false or null is an answer of its own
// and must not be replaced by it.
TEST(SettingsGet, FallbacksCopiesAndStoredFalsyValues) {
  TempDir dir;
  SettingsManager store(dir / "settings.json", default_settings(kLinux));
  EXPECT_EQ(store.get("atlas_disabled_dests", Json::array()), Json::array());
  EXPECT_EQ(store.get("atlas_disabled_dests"), nullptr);
  EXPECT_EQ(store.get("theme", "light"), "dark");  // the key is always present
  EXPECT_EQ(store.get("run_on_startup", true), false);

  // Stores null under a new key, so that the next line can tell "present but null" from "absent".
  tarnlow::testing::expect_ok(store.set("maybe", nullptr));
  EXPECT_EQ(store.get("maybe", "fallback"), nullptr);

  // get hands out a copy. Changing it must reach neither the store nor the file; only set does
  // that.
  Json drives = store.get("target_drives");
  drives["CARD"] = {"/x"};
  EXPECT_EQ(store.get("target_drives"), Json::object());
  EXPECT_EQ(Json::parse(read_file(dir / "settings.json"))["target_drives"], Json::object());
}

// The ASC MHL notes start empty, and what is set is what a later start
// reads, byte for byte (quotes, non-ASCII, a text that looks like JSON).
TEST(SettingsAscmhlNotes, StartEmptyAndReadBackWhatWasSet) {
  TempDir dir;
  const auto file = dir / "settings.json";
  // Each text holds something that careless writing would damage: quotes, a backslash, non-ASCII
  // letters, or braces that look like JSON of their own.
  const std::pair<const char*, const char*> notes[] = {
      {"ascmhl_author", "Zo\u00eb \"DIT\" Okafor"},
      {"ascmhl_location", "Stage 4 \\ Pinewood, \u6771\u4eac"},
      {"ascmhl_comment", "{\"not\": \"json\"} & <b>"},
  };
  {
    SettingsManager store(file, default_settings(kLinux));
    for (const auto& [key, text] : notes) {
      // The fallback 0 differs from the empty text, so getting the empty text shows that the key
      // is really present in the defaults.
      EXPECT_EQ(store.get(key, 0), Json("")) << key;
      tarnlow::testing::expect_ok(store.set(key, text));
    }
  }
  SettingsManager again(file, default_settings(kLinux));
  for (const auto& [key, text] : notes) EXPECT_EQ(again.get(key), Json(text)) << key;
}

// A failed write leaves memory and disk apart on purpose: the program goes on with the value the
// user chose, and the file keeps its last complete content. The failure is both returned and
// logged.
TEST(SettingsSave, AFailedSetLogsKeepsTheNewValueAndLeavesThePreviousFileWhole) {
  TARNLOW_SKIP_ON_WINDOWS("a read-only folder needs a tmpfs mount or permissions Wine enforces");
  ScratchMount mount;
  const auto file = mount.path() / "settings.json";
  SettingsManager store(file, default_settings(kLinux));
  // Puts a value other than the default on disk, so that the comparison at the end checks a file
  // that has really been written before.
  tarnlow::testing::expect_ok(store.set("theme", "light"));
  const std::string before = read_file(file);

  mount.make_read_only();
  // Starts after the successful writes, so that only the failing calls are counted.
  LogCapture log;
  const Status first = store.set("theme", "dark");
  EXPECT_FALSE(first.is_ok());
  EXPECT_THAT(first.message(), HasSubstr(file.string()));
  EXPECT_FALSE(store.set("conflict_policy", "skip").is_ok());
  EXPECT_FALSE(store.save().is_ok());

  const auto errors = log.messages("ERROR");
  // Two sets and one save have failed, and each logs once.
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_THAT(errors[0], StartsWith("Failed to save settings: "));
  EXPECT_THAT(errors[0], HasSubstr(file.string()));
  EXPECT_EQ(store.get("theme"), "dark");
  EXPECT_EQ(store.get("conflict_policy"), "skip");
  EXPECT_EQ(read_file(file), before);
}

TEST(SettingsSave, AFullDiskLeavesThePreviousFileWholeAndNoTemporaryFile) {
  // A file system of 64 KiB is small enough to fill at once.
  ScratchMount mount(64 * 1024);
  if (!mount.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root; CI runs as root";
  const auto file = mount.path() / "settings.json";
  SettingsManager store(file, default_settings(kLinux));
  const std::string before = read_file(file);
  // Leaves a file named "filler" behind, which the listing at the end expects.
  mount.fill();

  LogCapture log;
  // The 8192 characters make the new content much larger than the old, so it needs space that the
  // full disk does not have.
  const Status stored =
      store.set("drive_metadata", {{"CARD", {{"last_synced", std::string(8192, 'x')}}}});
  EXPECT_FALSE(stored.is_ok());
  // The cause is kept as an error code, so callers can recognise a full disk without searching the
  // message.
  EXPECT_EQ(stored.os_error(), std::errc::no_space_on_device);
  ASSERT_EQ(log.messages("ERROR").size(), 1u);
  EXPECT_THAT(log.messages("ERROR")[0], HasSubstr("No space left on device"));
  EXPECT_EQ(read_file(file), before);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(mount.path())) {
    names.push_back(entry.path().filename().string());
  }
  // Only the settings and the filler may remain. A leftover partial file would show up here and go
  // on taking space.
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("settings.json", "filler"));
}

TEST(SettingsSave, KeepsThePermissionBitsOfTheFileItReplaces) {
  TARNLOW_SKIP_ON_WINDOWS("Windows files have no POSIX permission bits");
  TempDir dir;
  const auto file = dir / "settings.json";
  SettingsManager store(file, default_settings(kLinux));
  // Narrows the bits after the first start has created the file. Replacing a file makes a new one
  // with its own bits, so without copying them the next set would lose this choice.
  std::filesystem::permissions(
      file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  tarnlow::testing::expect_ok(store.set("theme", "light"));
  EXPECT_EQ(std::filesystem::status(file).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A settings file that is a link (into a dotfiles folder, to a notes file,
// to a device) is replaced by the new file; what it pointed to is untouched.
TEST(SettingsSave, ALinkInPlaceOfTheFileIsReplacedNotWrittenThrough) {
  TARNLOW_SKIP_ON_WINDOWS("mingw's library makes no symbolic links, nor does Wine");
  TempDir dir;
  const auto notes = dir / "notes.txt";
  write_file(notes, "my notes");
  const auto file = dir / "settings.json";
  std::filesystem::create_symlink(notes, file);
  SettingsManager store(file, default_settings(kLinux));  // fails to load: not JSON
  ASSERT_TRUE(store.set("theme", "light").is_ok());
  // Had the write followed the link, the settings would now stand in notes.txt.
  EXPECT_EQ(read_file(notes), "my notes");
  // is_symlink looks at the entry itself and does not follow it, so this shows the link has become
  // a file.
  EXPECT_FALSE(std::filesystem::is_symlink(file));
  EXPECT_EQ(Json::parse(read_file(file))["theme"], "light");
}

// A hand edit made while the program runs is not lost at its next write:
// keys changed only in the file take the file's value, a key changed in
// both keeps the value set here (with a warning), and a file that no longer
// parses is kept aside.
TEST(SettingsHandEdit, ChangesMadeInTheFileMeanwhileAreMergedOrKeptAside) {
  TempDir dir;
  const auto file = dir / "settings.json";
  SettingsManager store(file, default_settings(kLinux));

  // Starts from what the store wrote, so the three keys changed below are the only differences in
  // value.
  Json edited = Json::parse(read_file(file));
  edited["conflict_policy"] = "skip";
  edited["target_drives"] = {{"CARD", {"/x"}}};
  // The one conflict: the store last wrote "dark", the file now says "light", and the set below
  // says "dark-blue".
  edited["theme"] = "light";
  // The indent of 2 differs from the 4 the store uses, so the edited file also differs in layout.
  write_file(file, edited.dump(2));
  LogCapture log;
  ASSERT_TRUE(store.set("theme", "dark-blue").is_ok());
  Json now = Json::parse(read_file(file));
  EXPECT_EQ(now["conflict_policy"], "skip");
  EXPECT_EQ(now["target_drives"], Json({{"CARD", {"/x"}}}));
  EXPECT_EQ(now["theme"], "dark-blue");
  EXPECT_EQ(store.get("conflict_policy"), "skip");
  // One warning for three edited keys: the other two were changed only in the file, so they are
  // merged without one.
  EXPECT_THAT(log.messages("WARNING"),
              ElementsAre("The setting theme was changed in the settings file and here at once; "
                          "the value set here is kept."));
  EXPECT_THAT(log.messages("INFO"),
              ElementsAre("The settings file was changed on disk; its changes were merged."));

  // Now the file cannot be merged at all, so the next write takes its values from memory.
  write_file(file, "{broken");
  ASSERT_TRUE(store.set("auto_eject", false).is_ok());
  now = Json::parse(read_file(file));
  EXPECT_EQ(now["auto_eject"], false);
  // "skip" came from the earlier hand edit, which shows that merged values had reached memory and
  // not just the file.
  EXPECT_EQ(now["conflict_policy"], "skip");
  const std::vector<std::string> names = files_beside(file);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_THAT(names[1], StartsWith("settings.json.bad-"));
  EXPECT_EQ(read_file(dir / names[1]), "{broken");
  ASSERT_EQ(log.messages("ERROR").size(), 1u);
  EXPECT_THAT(log.messages("ERROR")[0], HasSubstr("it was kept as " + (dir / names[1]).string()));
}

TEST(SettingsTruthy, TextsThatSayOffAreOff) {
  // Case does not matter, and an empty text counts as off.
  for (const char* off : {"false", "no", "off", "0", "False", "NO", "Off", ""}) {
    EXPECT_FALSE(truthy(Json(off))) << off;
  }
  // "nope" is on: the whole text is compared, so starting with "no" is not enough.
  for (const char* on : {"true", "yes", "on", "1", "x", "nope"})
    EXPECT_TRUE(truthy(Json(on))) << on;
  // Numbers are off only at zero in these cases, and null is off as well.
  EXPECT_FALSE(truthy(Json(0)));
  EXPECT_TRUE(truthy(Json(2)));
  EXPECT_FALSE(truthy(Json()));
}

// Three writers each store 60 whole values while three readers check what they get. A reader may
// see any round, but never parts of two.
TEST(SettingsConcurrency, ReadersSeeWholeValuesWhileWritersReplaceThem) {
  TempDir dir;
  const auto file = dir / "settings.json";
  SettingsManager store(file, default_settings(kLinux));
  // Each written value is internally consistent: every destination names the
  // same round, so a torn read shows up as a mix.
  auto value_for = [](int round) {
    Json drives = Json::object();
    for (int d = 0; d < 8; ++d) {
      drives["CARD" + std::to_string(d)] = {"/dest/" + std::to_string(round)};
    }
    return drives;
  };
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  // Round numbers start at 0, 1000 and 2000 for the three writers, so no two writes carry the same
  // value and any mix can be seen.
  for (int w = 0; w < 3; ++w) {
    threads.emplace_back([&, w] {
      for (int round = 0; round < 60; ++round)
        tarnlow::testing::expect_ok(store.set("target_drives", value_for(w * 1000 + round)));
    });
  }
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&] {
      while (!done) {
        // One copy is taken and all checks run on it. A second get could return another writer's
        // value and look torn without being so.
        const Json seen = store.get("target_drives");
        // Before the first write the default is an empty object, which has no first entry to
        // compare with.
        if (seen.empty()) continue;
        const Json first = seen.begin().value();
        for (const auto& [label, dests] : seen.items()) {
          if (dests != first) ++torn;
        }
        // Catches a value with labels missing, which the comparison of destinations alone would
        // pass.
        if (seen.size() != 8) ++torn;
      }
    });
  }
  // The order matters: the writers are joined first, then done is set, then the readers are
  // joined. Joining the readers earlier would hang, since they loop until done, and setting done
  // earlier would end their checks while values are still being written.
  for (int w = 0; w < 3; ++w) threads[static_cast<std::size_t>(w)].join();
  done = true;
  for (std::size_t t = 3; t < threads.size(); ++t) threads[t].join();
  EXPECT_EQ(torn, 0);
  // The file holds the last value stored, whole.
  EXPECT_EQ(Json::parse(read_file(file))["target_drives"], store.get("target_drives"));
}

}  // namespace
}  // namespace tarnlow::settings
