/*
 * Checks the parts of drive detection and ejecting that turn plain input into plain output, so the
 * Windows and Linux rules can be tested without real drives. Mount tables, drive masks and volume
 * labels come in as text, numbers or callbacks, and the results are compared as whole DriveMatch
 * lists, order included. The Mac test is the exception, because it builds a folder tree in a
 * temporary directory. The Linux tests chain the functions as a caller would: parse_mountinfo
 * gives entries, linux_media_roots gives the folders, and linux_connected_drives joins both with a
 * label probe.
 */
#include "platform/platform_logic.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace tarnlow::platform {
namespace {

using settings::Json;
using tarnlow::testing::TempDir;
using tarnlow::testing::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The three entries cover a list of destinations, a bare string and an empty label. The empty
// label is there so the Windows test can show that an unlabelled drive still matches nothing.
const Json kDrives = {{"CARD", {"/backup/a"}}, {"EOS_DIGITAL", "/backup/b"}, {"", {"/x"}}};

// Only the folder CARD may come back. "card" and "CARD " differ by case and by a trailing space,
// and EOS_DIGITAL is configured but is a link to a folder outside Volumes. A missing volumes
// folder gives an empty list, not an error.
TEST(MacVolumes, OnlyRealFoldersWhoseNameIsConfiguredExactly) {
  TARNLOW_SKIP_ON_WINDOWS("CARD and card are one folder there, and mingw makes no folder links");
  TempDir dir;
  const auto volumes = dir / "Volumes";
  std::filesystem::create_directories(volumes / "CARD");
  std::filesystem::create_directories(volumes / "card");
  std::filesystem::create_directories(volumes / "CARD ");
  std::filesystem::create_directories(dir / "disk");
  std::filesystem::create_directory_symlink(dir / "disk",
                                            volumes / "EOS_DIGITAL");  // start-up disk style
  write_file(volumes / "EOS_DIGITAL2", "a file");
  EXPECT_THAT(
      mac_connected_drives(volumes, kDrives),
      ElementsAre(DriveMatch{(volumes / "CARD").string(), "CARD", Json::array({"/backup/a"}), {}}));
  EXPECT_TRUE(mac_connected_drives(dir / "missing", kDrives).empty());
}

// The label is the first component below the base, however deep the path goes. With nothing below
// the base, or with a path that is elsewhere or relative, the result is nullopt and not an empty
// text.
TEST(MacVolumes, LabelFromPath) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/Volumes/CARD", "CARD"},      {"/Volumes/CARD/DCIM/100CANON", "CARD"},
      {"/Volumes/CARD/", "CARD"},     {"/Volumes", std::nullopt},
      {"/Volumes/", std::nullopt},    {"/Users/me/Pictures", std::nullopt},
      {"Volumes/CARD", std::nullopt},
  };
  for (const auto& [path, label] : cases) EXPECT_EQ(label_below(path, "/Volumes"), label) << path;
}

TEST(WindowsDrives, WalksTheLettersOfTheMaskAndSkipsWhatCannotBeRead) {
  // Bit 0 stands for A, so C is 1 << 2 = 4 and Z is 1 << 25.
  const auto bit = [](char letter) { return 1u << (letter - 'A'); };
  const std::uint32_t mask =
      bit('C') | bit('D') | bit('E') | bit('F') | bit('G') | bit('H') | bit('Z');
  std::vector<std::string> asked;
  // Records each root it is asked for, so the test can also check which letters were queried and
  // in what order.
  const auto label_of = [&](const std::string& root) -> std::optional<std::string> {
    asked.push_back(root);
    if (root == "C:\\") return "System";
    if (root == "D:\\") return std::nullopt;  // a reader slot without a card
    if (root == "E:\\" || root == "G:\\") return "CARD";
    // One drive that throws must not end the walk: G: comes later in the mask and still has to be
    // found.
    if (root == "F:\\") throw std::runtime_error("device not ready");
    if (root == "H:\\") return "";  // no label: never matched, even when "" is configured
    // Only Z: gets here. Its lower-case label must not match the configured CARD.
    return "card";
  };
  // The label is read with the root "E:\", but the match carries the bare "E:". Two drives with
  // the same label give two matches, and the last field stays empty here.
  EXPECT_THAT(windows_connected_drives(mask, label_of, kDrives),
              ElementsAre(DriveMatch{"E:", "CARD", Json::array({"/backup/a"}), {}},
                          DriveMatch{"G:", "CARD", Json::array({"/backup/a"}), {}}));
  EXPECT_THAT(asked, ElementsAre("C:\\", "D:\\", "E:\\", "F:\\", "G:\\", "H:\\", "Z:\\"));
}

TEST(WindowsEject, DriveTextQuotingAndScript) {
  // Whatever follows the letter and colon is dropped, and so are backslashes in front of it. An
  // empty path stays empty.
  const std::pair<const char*, const char*> drives[] = {{"E:", "E:"},       {"E:\\", "E:"},
                                                        {"E:/", "E:"},      {"E:\\DCIM\\100", "E:"},
                                                        {"\\\\E:\\", "E:"}, {"", ""}};
  for (const auto& [path, text] : drives) EXPECT_EQ(windows_drive_text(path), text) << path;

  // A network path needs both server and share to have a root, so "\\nas" and "\\nas\" give an
  // empty text, as does a relative path. The kind of slash, the case of the letter and a "\\?\"
  // prefix are kept as they were given.
  const std::pair<const char*, const char*> roots[] = {
      {"E:\\DCIM\\100", "E:\\"},
      {"E:", "E:\\"},
      {"e:/photos", "e:\\"},
      {"\\\\nas\\photos\\2024\\trip", "\\\\nas\\photos\\"},
      {"\\\\nas\\photos", "\\\\nas\\photos\\"},
      {"//nas/photos/2024", "//nas/photos/"},
      {"\\\\?\\UNC\\nas\\photos\\x", "\\\\?\\UNC\\nas\\photos\\"},
      {"\\\\?\\E:\\DCIM", "\\\\?\\E:\\"},
      {"\\\\nas\\", ""},
      {"\\\\nas", ""},
      {"photos\\2024", ""},
      {"", ""},
  };
  for (const auto& [path, root] : roots) EXPECT_EQ(windows_volume_root(path), root) << path;

  EXPECT_EQ(powershell_literal("E:"), "'E:'");
  // Inside a single-quoted PowerShell literal a quote is written twice.
  EXPECT_EQ(powershell_literal("it's"), "'it''s'");
  // PowerShell also takes U+2019, the bytes E2 80 99, as a single quote, so it has to be doubled
  // like the plain one or it would end the literal early.
  EXPECT_EQ(powershell_literal("x\xE2\x80\x99y"),
            "'x\xE2\x80\x99\xE2\x80\x99y'");                          // typographic quote
  EXPECT_EQ(powershell_literal("$(rm -r C:\\)"), "'$(rm -r C:\\)'");  // no expansion in a literal

  const std::string script = windows_eject_script("E:");
  EXPECT_THAT(script, ::testing::StartsWith("$drive = 'E:'\n"));
  EXPECT_THAT(script, HasSubstr("Namespace(17)"));
  // Menu texts can carry an & that marks the access key, as in "E&ject". It is removed first so
  // that the pattern finds the word, which depends on the language of the system.
  EXPECT_THAT(
      script,
      HasSubstr("-replace '&', '') -match "
                "'Eject|Auswerfen|Éjecter|Expulsar|Ejetar|Vrijgeven|Disconnect|Entfernen|Safely'"));
  EXPECT_THAT(script, HasSubstr("InvokeVerb('Eject')"));
  EXPECT_THAT(script, HasSubstr("Start-Sleep -Seconds 2"));
  // diskpart gets two lines, split by PowerShell's `n. TrimEnd turns "E:" into the bare letter,
  // giving "select volume E" and then "eject".
  EXPECT_THAT(script,
              HasSubstr("('select volume ' + $drive.TrimEnd(':') + \"`n eject\") | diskpart"));
  // The exit code reports the outcome: 1 while the root can still be reached, 0 once it is gone.
  EXPECT_THAT(script, HasSubstr("if (Test-Path -LiteralPath $root) { exit 1 } else { exit 0 }"));
  // Both quotes of the input are doubled and the closing quote follows the second pair, hence
  // three at the end. The whole input stays one value of $drive.
  EXPECT_THAT(windows_eject_script("E:'; Remove-Item x; '"),
              ::testing::StartsWith("$drive = 'E:''; Remove-Item x; '''\n"));
}

TEST(WindowsCommandLine, QuotesSoThatArgumentsComeBackWhole) {
  EXPECT_EQ(windows_command_line({"powershell", "-NoProfile"}), "powershell -NoProfile");
  // An argument with a space needs quotes to stay in one piece, and an empty one needs them to
  // exist at all.
  EXPECT_EQ(windows_command_line({"a b", ""}), "\"a b\" \"\"");
  EXPECT_EQ(windows_command_line({"say \"hi\""}), "\"say \\\"hi\\\"\"");
  // A backslash right before the closing quote would escape it, so the trailing one is doubled.
  EXPECT_EQ(windows_command_line({"C:\\dir with space\\"}), "\"C:\\dir with space\\\\\"");
  // Two backslashes before a quote become four, and a fifth escapes the quote itself. Backslashes
  // that stand before no quote stay single, as the next case shows.
  EXPECT_EQ(windows_command_line({"a\\\\\"b c"}), "\"a\\\\\\\\\\\"b c\"");
  EXPECT_EQ(windows_command_line({"C:\\no\\space"}), "C:\\no\\space");
}

// Tests below refer to these rows by index, counted from 0: row 1 is the first mount on
// EOS_DIGITAL, row 6 is CARD/inner and row 7 is the second mount over EOS_DIGITAL. A new row in
// between shifts those numbers.
constexpr std::string_view kMountinfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "40 22 7:3 / /media/root/EOS_DIGITAL rw,nosuid shared:20 - fuseblk /dev/loop3 rw,user_id=0\n"
    "41 22 7:4 / /media/root/MY\\040CARD rw - vfat /dev/loop4 rw\n"
    "42 22 7:5 / /mnt/CARD rw - vfat /dev/loop5 rw\n"
    "43 22 7:6 / /media/CARD rw - exfat /dev/sdc1 rw\n"
    "44 22 7:7 / /run/media/root/CARD rw - exfat /dev/sdd1 rw\n"
    "45 22 7:8 / /media/root/CARD/inner rw - exfat /dev/sde1 rw\n"
    "46 40 7:9 / /media/root/EOS_DIGITAL rw - fuseblk /dev/loop9 rw\n"
    "garbage line\n";

TEST(LinuxMounts, ParsesTheMountTableWithEscapes) {
  const auto mounts = parse_mountinfo(kMountinfo);
  // Nine lines go in and eight come out, because the garbage line is dropped without failing the
  // rest.
  ASSERT_EQ(mounts.size(), 8u);
  // Source and type stand after the lone "-". Rows may or may not have a field such as "shared:20"
  // before it, so they cannot be found by counting from the left.
  EXPECT_EQ(mounts[1].source, "/dev/loop3");
  EXPECT_EQ(mounts[1].fs_type, "fuseblk");
  // The table writes a space as \040, its octal code.
  EXPECT_EQ(mounts[2].mount_point, "/media/root/MY CARD");
}

TEST(LinuxMounts, DrivesAreMountsDirectlyInTheMediaFoldersInTableOrder) {
  // "inner" is configured although its mount lies two levels below /media/root, so its absence
  // from the result shows that only direct children count. /mnt/CARD is left out because it is
  // below none of the roots.
  const Json drives = {
      {"CARD", {"/a"}}, {"EOS_DIGITAL", {"/b"}}, {"MY CARD", {"/c"}}, {"inner", {"/d"}}};
  const auto roots = linux_media_roots("root");
  EXPECT_THAT(roots, ElementsAre("/media/root", "/run/media/root", "/media"));
  // Devices that cannot be read: the folder names are the labels.
  const auto unread = [](const MountEntry&) { return VolumeProbe{}; };
  // The last field joins mount id, device number and UUID, so it ends in a colon when no UUID was
  // read. EOS_DIGITAL keeps the place of its first row, 40, but carries the id and device of row
  // 46.
  EXPECT_THAT(
      linux_connected_drives(parse_mountinfo(kMountinfo), roots, drives, unread),
      ElementsAre(
          // Mounted twice: the identity of the mount in force (the last).
          DriveMatch{"/media/root/EOS_DIGITAL", "EOS_DIGITAL", Json::array({"/b"}), "46:7:9:"},
          DriveMatch{"/media/root/MY CARD", "MY CARD", Json::array({"/c"}), "41:7:4:"},
          DriveMatch{"/media/CARD", "CARD", Json::array({"/a"}), "43:7:6:"},
          DriveMatch{"/run/media/root/CARD", "CARD", Json::array({"/a"}), "44:7:7:"}));
  // A user name that would lead out of the media folders adds no folder of its own.
  EXPECT_THAT(linux_media_roots("../etc"), ElementsAre("/media"));
}

TEST(LinuxMounts, TheMountHoldingAPathIsTheLongestPointThenTheLastMountOverIt) {
  const auto mounts = parse_mountinfo(kMountinfo);
  EXPECT_EQ(mounts[7].root, "/");
  EXPECT_EQ(mounts[7].device, "7:9");
  EXPECT_EQ(parse_mountinfo("50 22 8:1 /home/a\\040b /mnt/b rw - ext4 /dev/sda1 rw\n")[0].root,
            "/home/a b");
  const std::pair<const char*, std::optional<std::size_t>> cases[] = {
      {"/", 0},
      {"/home/ana", 0},
      {"/media/root/EOS_DIGITAL", 7},  // mounted over: the last
      {"/media/root/EOS_DIGITAL/DCIM/100CANON", 7},
      {"/media/root/EOS_DIGITAL1", 0},  // a component, not a prefix of text
      {"/media/root/CARD/inner/x", 6},
      {"/media/root/CARD", 0},
  };
  for (const auto& [path, index] : cases) EXPECT_EQ(mount_holding(mounts, path), index) << path;
  // With an empty table there is not even a root mount to fall back on.
  EXPECT_EQ(mount_holding({}, "/x"), std::nullopt);
}

TEST(LinuxMounts, DeviceNumbersAsTheKernelEncodesThem) {
  // The low 8 bits of the minor number stay at the bottom, the low 12 bits of the major go above
  // them, and the remaining bits of each go higher up. So 7:3 is 7 * 256 + 3 = 1795, and 259:300
  // is 259 * 256 + 44 + (256 << 12) = 1114924.
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"7:3", 1795}, {"259:300", 1114924}, {"4096:1048575", 17596479963391u}, {"0:44", 44}};
  for (const auto& [text, number] : cases) {
    EXPECT_EQ(linux_device_number(text), number) << text;
    EXPECT_EQ(linux_major_minor(number), text);
  }
  // Zero is the answer for text that is not exactly two numbers around a colon, including trailing
  // characters and a part too large to hold.
  for (const char* bad : {"", "7", "7:", ":3", "a:3", "7:3x", "99999999999:1"})
    EXPECT_EQ(linux_device_number(bad), 0u) << bad;
}

TEST(LinuxMounts, DrivesAreLabelledByTheirFileSystemAndToldApartByDeviceAndUuid) {
  // Folder names and file system labels disagree on purpose: EOS_DIGITAL1 holds a second volume
  // labelled EOS_DIGITAL, and the folder card holds one labelled CARD.
  const std::string table =
      "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "40 22 7:3 / /media/ana/EOS_DIGITAL rw - fuseblk /dev/loop3 rw\n"
      "41 22 7:4 / /media/ana/EOS_DIGITAL1 rw - exfat /dev/sdb1 rw\n"
      "42 22 0:50 / /media/ana/CARD rw - tmpfs tmpfs rw\n"
      "43 22 8:1 /home/ana/DCIM /media/ana/BOUND rw - ext4 /dev/sda1 rw\n"
      "44 22 7:6 / /media/ana/1234-ABCD rw - vfat /dev/sdc1 rw\n"
      "45 22 7:7 / /media/ana/card rw - vfat /dev/sdd1 rw\n";
  // What each device's file system says; the tmpfs has none.
  const std::map<std::string, std::pair<std::string, std::string>> file_systems = {
      {"/dev/loop3", {"EOS_DIGITAL", "0001-AAAA"}},
      {"/dev/sdb1", {"EOS_DIGITAL", "0002-BBBB"}},
      {"/dev/sda1", {"system", "f00d"}},
      {"/dev/sdc1", {"", "1234-ABCD"}},
      {"/dev/sdd1", {"CARD", "0003-CCCC"}}};
  // Looks volumes up by the source column. The tmpfs is not in the map, so it comes back with read
  // unset and is labelled by its folder.
  const auto probe = [&](const MountEntry& mount) {
    VolumeProbe volume;
    if (const auto found = file_systems.find(mount.source); found != file_systems.end()) {
      volume.read = true;
      volume.label = found->second.first;
      volume.uuid = found->second.second;
    }
    return volume;
  };
  // "system", "1234-ABCD" and "EOS_DIGITAL1" are configured as traps. Each would match if the
  // label of a bound device, or the folder name of a volume whose label was read, were used by
  // mistake.
  const Json drives = {{"EOS_DIGITAL", {"/a"}}, {"CARD", {"/b"}},      {"BOUND", {"/c"}},
                       {"system", {"/d"}},      {"1234-ABCD", {"/e"}}, {"EOS_DIGITAL1", {"/f"}}};
  EXPECT_THAT(
      linux_connected_drives(parse_mountinfo(table), linux_media_roots("ana"), drives, probe),
      ElementsAre(DriveMatch{"/media/ana/EOS_DIGITAL", "EOS_DIGITAL", Json::array({"/a"}),
                             "40:7:3:0001-AAAA"},
                  DriveMatch{"/media/ana/EOS_DIGITAL1", "EOS_DIGITAL", Json::array({"/a"}),
                             "41:7:4:0002-BBBB"},
                  DriveMatch{"/media/ana/CARD", "CARD", Json::array({"/b"}), "42:0:50:"},
                  // A folder bound there is no volume: its folder's name.
                  DriveMatch{"/media/ana/BOUND", "BOUND", Json::array({"/c"}), "43:8:1:f00d"},
                  // 1234-ABCD has no label of its own; "card" has one.
                  DriveMatch{"/media/ana/card", "CARD", Json::array({"/b"}), "45:7:7:0003-CCCC"}));
}

TEST(LinuxMounts, UdevNamesAreDecoded) {
  // Each \x with two hex digits becomes one byte, so a two-byte UTF-8 letter takes two escapes.
  // Decoding runs once: \x5cx gives the text \x and is not read again. Incomplete or non-hex
  // escapes stay as they are.
  const std::pair<const char*, const char*> cases[] = {
      {"EOS_DIGITAL", "EOS_DIGITAL"},
      {"MY\\x20CARD", "MY CARD"},
      {"a\\x2fb", "a/b"},
      {"\\x5cx", "\\x"},
      {"bad\\x2", "bad\\x2"},
      {"bad\\xzz", "bad\\xzz"},
      {"\\xc3\\xa9t\\xc3\\xa9", "\xc3\xa9t\xc3\xa9"}};
  for (const auto& [name, decoded] : cases) EXPECT_EQ(decode_udev_name(name), decoded) << name;
}

TEST(LinuxMounts, LabelFromPathTakesTheMostSpecificMediaFolder) {
  const auto roots = linux_media_roots("ana");
  // /media/ana/CARD lies below both /media/ana and /media, and the deeper folder wins; otherwise
  // the label would be "ana". The path /media/ana itself has only /media above it, so there "ana"
  // is the label.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/media/ana/CARD/DCIM/100CANON", "CARD"},
      {"/run/media/ana/CARD", "CARD"},
      {"/media/CARD/DCIM", "CARD"},
      {"/media/ana", "ana"},
      {"/media", std::nullopt},
      {"/home/ana/Pictures", std::nullopt},
  };
  for (const auto& [path, label] : cases)
    EXPECT_EQ(linux_label_from_path(path, roots), label) << path;
}

}  // namespace
}  // namespace tarnlow::platform
