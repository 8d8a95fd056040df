#include "platform/platform_logic.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "support/temp_dir.h"

namespace tarnlow::platform {
namespace {

using settings::Json;
using tarnlow::testing::TempDir;
using tarnlow::testing::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const Json kDrives = {{"CARD", {"/backup/a"}}, {"EOS_DIGITAL", "/backup/b"}, {"", {"/x"}}};

TEST(MacVolumes, OnlyRealFoldersWhoseNameIsConfiguredExactly) {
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
  const auto bit = [](char letter) { return 1u << (letter - 'A'); };
  const std::uint32_t mask =
      bit('C') | bit('D') | bit('E') | bit('F') | bit('G') | bit('H') | bit('Z');
  std::vector<std::string> asked;
  const auto label_of = [&](const std::string& root) -> std::optional<std::string> {
    asked.push_back(root);
    if (root == "C:\\") return "System";
    if (root == "D:\\") return std::nullopt;  // a reader slot without a card
    if (root == "E:\\" || root == "G:\\") return "CARD";
    if (root == "F:\\") throw std::runtime_error("device not ready");
    if (root == "H:\\") return "";  // no label: never matched, even when "" is configured
    return "card";
  };
  EXPECT_THAT(windows_connected_drives(mask, label_of, kDrives),
              ElementsAre(DriveMatch{"E:", "CARD", Json::array({"/backup/a"}), {}},
                          DriveMatch{"G:", "CARD", Json::array({"/backup/a"}), {}}));
  EXPECT_THAT(asked, ElementsAre("C:\\", "D:\\", "E:\\", "F:\\", "G:\\", "H:\\", "Z:\\"));
}

TEST(WindowsEject, DriveTextQuotingAndScript) {
  const std::pair<const char*, const char*> drives[] = {{"E:", "E:"},       {"E:\\", "E:"},
                                                        {"E:/", "E:"},      {"E:\\DCIM\\100", "E:"},
                                                        {"\\\\E:\\", "E:"}, {"", ""}};
  for (const auto& [path, text] : drives) EXPECT_EQ(windows_drive_text(path), text) << path;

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
  EXPECT_EQ(powershell_literal("it's"), "'it''s'");
  EXPECT_EQ(powershell_literal("x\xE2\x80\x99y"),
            "'x\xE2\x80\x99\xE2\x80\x99y'");                          // typographic quote
  EXPECT_EQ(powershell_literal("$(rm -r C:\\)"), "'$(rm -r C:\\)'");  // no expansion in a literal

  const std::string script = windows_eject_script("E:");
  EXPECT_THAT(script, ::testing::StartsWith("$drive = 'E:'\n"));
  EXPECT_THAT(script, HasSubstr("Namespace(17)"));
  EXPECT_THAT(
      script,
      HasSubstr("-replace '&', '') -match "
                "'Eject|Auswerfen|Éjecter|Expulsar|Ejetar|Vrijgeven|Disconnect|Entfernen|Safely'"));
  EXPECT_THAT(script, HasSubstr("InvokeVerb('Eject')"));
  EXPECT_THAT(script, HasSubstr("Start-Sleep -Seconds 2"));
  EXPECT_THAT(script,
              HasSubstr("('select volume ' + $drive.TrimEnd(':') + \"`n eject\") | diskpart"));
  EXPECT_THAT(script, HasSubstr("if (Test-Path -LiteralPath $root) { exit 1 } else { exit 0 }"));
  EXPECT_THAT(windows_eject_script("E:'; Remove-Item x; '"),
              ::testing::StartsWith("$drive = 'E:''; Remove-Item x; '''\n"));
}

TEST(WindowsCommandLine, QuotesSoThatArgumentsComeBackWhole) {
  EXPECT_EQ(windows_command_line({"powershell", "-NoProfile"}), "powershell -NoProfile");
  EXPECT_EQ(windows_command_line({"a b", ""}), "\"a b\" \"\"");
  EXPECT_EQ(windows_command_line({"say \"hi\""}), "\"say \\\"hi\\\"\"");
  EXPECT_EQ(windows_command_line({"C:\\dir with space\\"}), "\"C:\\dir with space\\\\\"");
  EXPECT_EQ(windows_command_line({"a\\\\\"b c"}), "\"a\\\\\\\\\\\"b c\"");
  EXPECT_EQ(windows_command_line({"C:\\no\\space"}), "C:\\no\\space");
}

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
  ASSERT_EQ(mounts.size(), 8u);
  EXPECT_EQ(mounts[1].source, "/dev/loop3");
  EXPECT_EQ(mounts[1].fs_type, "fuseblk");
  EXPECT_EQ(mounts[2].mount_point, "/media/root/MY CARD");
}

TEST(LinuxMounts, DrivesAreMountsDirectlyInTheMediaFoldersInTableOrder) {
  const Json drives = {
      {"CARD", {"/a"}}, {"EOS_DIGITAL", {"/b"}}, {"MY CARD", {"/c"}}, {"inner", {"/d"}}};
  const auto roots = linux_media_roots("root");
  EXPECT_THAT(roots, ElementsAre("/media/root", "/run/media/root", "/media"));
  // Devices that cannot be read: the folder names are the labels.
  const auto unread = [](const MountEntry&) { return VolumeProbe{}; };
  EXPECT_THAT(
      linux_connected_drives(parse_mountinfo(kMountinfo), roots, drives, unread),
      ElementsAre(
          // Mounted twice: the identity of the mount in force (the last).
          DriveMatch{"/media/root/EOS_DIGITAL", "EOS_DIGITAL", Json::array({"/b"}), "46:7:9:"},
          DriveMatch{"/media/root/MY CARD", "MY CARD", Json::array({"/c"}), "41:7:4:"},
          DriveMatch{"/media/CARD", "CARD", Json::array({"/a"}), "43:7:6:"},
          DriveMatch{"/run/media/root/CARD", "CARD", Json::array({"/a"}), "44:7:7:"}));
  EXPECT_THAT(linux_media_roots("../etc"), ElementsAre("/media"));
}

TEST(LinuxMounts, LabelFromPathTakesTheMostSpecificMediaFolder) {
  const auto roots = linux_media_roots("ana");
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
