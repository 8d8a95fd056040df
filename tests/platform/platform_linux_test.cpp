// The Linux platform services against the real system.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "platform/internal/desktop_tools.h"
#include "platform/internal/mounts_linux.h"
#include "platform/internal/process.h"
#include "platform/platform_logic.h"
#include "platform/platform_utils.h"
#include "platform/volume_probe.h"
#include "support/card_image.h"
#include "support/expect_ok.h"
#include "support/faulty_mount.h"
#include "support/fixtures.h"
#include "support/log_capture.h"
#include "support/scoped_mount.h"
#include "support/temp_dir.h"

namespace tarnlow::platform {
namespace {

using tarnlow::testing::CardImage;
using tarnlow::testing::LogCapture;
using tarnlow::testing::TempDir;
using tarnlow::testing::unique_label;
using tarnlow::testing::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A tool that runs until the test lets it go, then leaves a mark: a call that
// waited for it would never return before the "go" file exists.
TEST(DesktopTools, OpeningAndPlayingReturnWithoutWaitingForTheTool) {
  TempDir dir;
  // The script polls for about 10 s (100 rounds of 0.1 s) and leaves its mark only if the "go"
  // file turned up. Were open_with to wait for it, the rounds would run out before the test could
  // write that file, and the mark would never appear.
  write_file(dir / "tool.sh",
             "for i in $(seq 100); do [ -e \"$0.go\" ] && break; sleep 0.1; done\n"
             "[ -e \"$0.go\" ] && touch \"$0.done\"\n");
  const auto wait_for = [](const std::filesystem::path& file) {
    return tarnlow::testing::wait_until([&] { return std::filesystem::exists(file); },
                                        std::chrono::seconds(10));
  };
  open_with("sh", (dir / "tool.sh").string());
  write_file(dir / "tool.sh.go", "");
  EXPECT_TRUE(wait_for(dir / "tool.sh.done")) << "the viewer ran, after open_with returned";

  // Both files must go before the second start: a leftover "go" would let the tool through at
  // once, and a leftover mark would satisfy the wait without the player having run.
  std::filesystem::remove(dir / "tool.sh.go");
  std::filesystem::remove(dir / "tool.sh.done");
  play_with({{"sh", (dir / "tool.sh").string()}});
  write_file(dir / "tool.sh.go", "");
  EXPECT_TRUE(wait_for(dir / "tool.sh.done")) << "the player ran, after play_with returned";

  LogCapture log;
  // A program that cannot be started is reported in the log, not to the caller. Only the start of
  // the message is compared, as the rest is the system's own error text.
  open_with("tarnlow-no-such-viewer", "/x");
  EXPECT_THAT(log.messages("ERROR"),
              ElementsAre(::testing::StartsWith("Failed to open /x: tarnlow-no-such-viewer: ")));
}

TEST(RunProcess, CapturesBothOutputsFeedsInputAndReportsWhatCannotRun) {
  ProcessResult result;
  std::string error;
  // True means that the tool ran to its end, not that it succeeded: exit code 3 is found in the
  // result, while false is kept for a tool that could not be started or ran out of time.
  ASSERT_TRUE(run_process({"sh", "-c", "echo out; echo err >&2; exit 3"}, {}, &result, &error));
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.out, "out\n");
  EXPECT_EQ(result.err, "err\n");

  // Arguments are never read by a shell.
  ASSERT_TRUE(run_process({"echo", "$(id); `id`"}, {}, &result, &error));
  EXPECT_EQ(result.out, "$(id); `id`\n");

  // 1 << 20 is 1048576 bytes, far more than a Linux pipe holds by default, so the input has to be
  // fed while the tool runs. The second tool, true, exits without reading any of it; the broken
  // pipe that follows must neither end this process nor turn the run into a failure.
  const std::string big(1 << 20, 'i');
  ASSERT_TRUE(run_process({"wc", "-c"}, {.input = big, .timeout = {}}, &result, &error));
  EXPECT_EQ(result.out, "1048576\n");
  ASSERT_TRUE(
      run_process({"true"}, {.input = big, .timeout = {}}, &result, &error));  // input unread

  EXPECT_FALSE(run_process({"tarnlow-no-such-tool"}, {}, &result, &error));
  EXPECT_THAT(error, HasSubstr("No such file or directory"));
  // The tool would sleep for 5 s but has 200 ms, so the call must come back with an error that
  // names the limit.
  EXPECT_FALSE(run_process({"sleep", "5"}, {.input = {}, .timeout = std::chrono::milliseconds(200)},
                           &result, &error));
  EXPECT_THAT(error, HasSubstr("time limit"));
  EXPECT_TRUE(find_program("sh"));
  EXPECT_FALSE(find_program("tarnlow-no-such-tool"));
}

TEST(EjectTool, ExitCodeAndStartFailuresGiveTheThreeMessages) {
  LogCapture log;
  // The three calls cover the three outcomes: exit code 0, another exit code with the tool's error
  // output, and a tool that cannot be started.
  EXPECT_TRUE(run_eject_tool("/Volumes/CARD", {"true"}));
  EXPECT_FALSE(run_eject_tool("/Volumes/CARD", {"sh", "-c", "echo busy >&2; exit 1"}));
  EXPECT_FALSE(run_eject_tool("E:", {"tarnlow-no-such-tool"}));
  EXPECT_THAT(log.messages("INFO"), ElementsAre("Successfully ejected drive: /Volumes/CARD"));
  const auto errors = log.messages("ERROR");
  // An ASSERT, because the lines below index both entries.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "Failed to eject drive /Volumes/CARD. Output: busy");  // the line ends there
  EXPECT_THAT(errors[1],
              ::testing::StartsWith("Exception during eject for E:: tarnlow-no-such-tool: "));
}

TEST(LinuxPlatform, NamesTheSystemAndEjectsOnlyWhatIsMounted) {
  EXPECT_EQ(get_os_type(), "Linux");
  TempDir dir;
  LogCapture log;
  EXPECT_FALSE(eject_drive((dir / "NOT_MOUNTED").string()));
  EXPECT_THAT(log.messages("ERROR"),
              ElementsAre("Failed to eject drive " + (dir / "NOT_MOUNTED").string() +
                          ". Output: not mounted"));
}

TEST(LinuxPlatform, AMountInTheMediaFolderIsFoundThenEjected) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root; CI runs as root";
  // The process id keeps the label apart from that of another run on the same machine.
  const std::string label = "TARNLOW_T" + std::to_string(::getpid());
  const std::filesystem::path point = std::filesystem::path("/media/root") / label;
  std::filesystem::create_directories(point);
  // A small tmpfs takes the place of a card. It has no device behind it, so its label can only
  // come from the folder's name.
  ASSERT_EQ(::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=64k"), 0);
  // OTHER is configured but not mounted, and so must not appear among the drives found.
  const settings::Json drives = {{label, {"/dest"}}, {"OTHER", {"/x"}}};
  const auto found = get_connected_drives(drives);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].source_path, point.string());
  EXPECT_EQ(found[0].label, label);
  EXPECT_EQ(found[0].destinations, settings::Json::array({"/dest"}));
  EXPECT_FALSE(found[0].identity.empty()) << "the mount's id tells this mount from the next";
  EXPECT_EQ(get_label_from_path((point / "DCIM").string()), label);

  LogCapture log;
  // The outcome is kept and checked only after the clean-up, so a failed eject does not leave the
  // mount behind. The folder can be removed only once nothing is mounted on it.
  const bool ejected = eject_drive(point.string());
  if (!ejected) ::umount2(point.c_str(), MNT_DETACH);
  std::filesystem::remove(point);
  EXPECT_TRUE(ejected) << ::testing::PrintToString(log.lines());
  EXPECT_THAT(log.messages("INFO"), ElementsAre("Successfully ejected drive: " + point.string()));
  EXPECT_TRUE(get_connected_drives(drives).empty());
}

// udisks installed but of no use (its service not running, as on a server
// or in a container): the card is unmounted directly all the same.
TEST(LinuxPlatform, AnUnusableUdisksFallsBackToUnmountingDirectly) {
  TARNLOW_REQUIRE_CARD_TOOLS();
  TempDir dir;
  const std::filesystem::path bin = dir / "bin";
  std::filesystem::create_directories(bin);
  // This udisksctl notes the first argument of each call in a file, then fails the way the real
  // one does without its service.
  write_file(bin / "udisksctl",
             "#!/bin/sh\necho \"$1\" >> '" + (dir / "calls").string() +
                 "'\necho 'Error connecting to the udisks daemon' >&2\nexit 1\n");
  // Without the execute permission the search through PATH would pass over this file and could
  // find an installed udisksctl instead.
  std::filesystem::permissions(bin / "udisksctl", std::filesystem::perms::owner_all);
  // A copy, not the pointer from getenv, which the setenv below may invalidate; it also serves to
  // put PATH back before anything is checked.
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  testing::CardImage card(testing::CardImage::Kind::kExfat, "UDISKS_T", dir.path());
  card.insert();
  LogCapture log;
  const bool ejected = eject_drive(card.point().string());
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_TRUE(ejected) << ::testing::PrintToString(log.lines());
  // The comparison is exact: a single line means that udisksctl was called once, with "unmount",
  // and not tried for a further step after it failed.
  EXPECT_EQ(testing::read_file(dir / "calls"), "unmount\n") << "udisks was asked first";
  EXPECT_THAT(log.messages("INFO"),
              ElementsAre("Successfully ejected drive: " + card.point().string()));
}

// A mount of a test's own, undone when the test ends, also half-way.
using tarnlow::testing::ScopedMount;

// The UUID as blkid reads it from the device, an independent source to compare the probe with. The
// newline that ends its output is removed.
std::string blkid_uuid(const std::string& device) {
  std::string uuid = testing::run_program({"blkid", "-s", "UUID", "-o", "value", device});
  while (!uuid.empty() && uuid.back() == '\n') uuid.pop_back();
  return uuid;
}

// A desktop mounts the second card of a label at "{label}1" (every Canon
// card is "EOS_DIGITAL"; unique labels here, as other tests watch for
// drives at the same time).
TEST(LinuxDrives, TwoCardsOfOneLabelAreBothFoundEachAtItsOwnPlace) {
  TARNLOW_REQUIRE_CARD_TOOLS();
  TempDir dir;
  const std::string label = unique_label("EOS");
  CardImage first(CardImage::Kind::kExfat, label, dir.path());
  CardImage second(CardImage::Kind::kExfat, label, dir.path(), 64, label + "1");
  first.insert();
  second.insert();
  // Both names are configured, with different destinations. The second card is mounted in a folder
  // named like the second entry, but its file system bears the first label, so it must get /dest;
  // a match by folder name would give /other.
  const auto found = get_connected_drives({{label, {"/dest"}}, {label + "1", {"/other"}}});
  std::vector<std::string> places;
  for (const auto& drive : found) {
    places.push_back(drive.source_path);
    EXPECT_EQ(drive.label, label) << drive.source_path;
    EXPECT_EQ(drive.destinations, settings::Json::array({"/dest"})) << drive.source_path;
  }
  EXPECT_THAT(places, ElementsAre(first.point().string(), second.point().string()));
  // The EXPECT above does not stop the test, so the size is checked before the two entries are
  // indexed.
  if (found.size() == 2) {
    EXPECT_NE(found[0].identity, found[1].identity);
  }

  // The folder chooser names the second card as discovery does.
  std::filesystem::create_directory(second.point() / "DCIM");
  EXPECT_EQ(get_label_from_path((second.point() / "DCIM").string()), label);
  EXPECT_EQ(get_volume_label(second.point().string()), label);
}

// Wherever a card is mounted its label is its file system's; only where no
// device stands behind a mount is the folder's name all there is.
TEST(LinuxDrives, TheLabelIsTheFileSystemsOwnAndTheFolderNameOnlyWithoutADevice) {
  TARNLOW_REQUIRE_CARD_TOOLS();
  TempDir dir;
  const std::string exfat_label = unique_label("XL");
  const std::string fat_label = unique_label("FL");
  // Each card is mounted in a folder whose name differs from its label, so the result shows which
  // of the two was used.
  CardImage exfat(CardImage::Kind::kExfat, exfat_label, dir.path(), 64, unique_label("card-x-"));
  CardImage fat(CardImage::Kind::kFat32, fat_label, dir.path(), 64, unique_label("card-f-"));
  exfat.insert();
  fat.insert();
  std::filesystem::create_directories(exfat.point() / "DCIM");
  const std::filesystem::path media = "/media/root";
  ScopedMount memory("tmpfs", media / unique_label("TMP"), "tmpfs", 0, "size=64k");
  // A bind mount of a folder inside the exFAT card: a device does stand behind it, but the mount
  // shows only part of the volume, so the card's label must not be taken for it.
  ScopedMount bound((exfat.point() / "DCIM").c_str(), media / unique_label("BIND"), nullptr,
                    MS_BIND, nullptr);
  // Every label and every folder name is configured, so no drive is missed because the wrong name
  // was chosen for it: it turns up under that name, and the comparison of the maps shows it.
  settings::Json config = settings::Json::object();
  for (const auto& label :
       {exfat_label, fat_label, exfat.point().filename().string(), fat.point().filename().string(),
        memory.point().filename().string(), bound.point().filename().string()})
    config[label] = {"/dest"};

  std::map<std::string, std::string> labels;  // source path -> label
  for (const auto& drive : get_connected_drives(config)) labels[drive.source_path] = drive.label;
  const std::map<std::string, std::string> expected = {
      {exfat.point().string(), exfat_label},
      {fat.point().string(), fat_label},
      {memory.point().string(), memory.point().filename().string()},
      {bound.point().string(), bound.point().filename().string()},  // a folder, not a volume
  };
  EXPECT_EQ(labels, expected);
  // The label worked out from a path has to agree with discovery for the same four mounts.
  for (const auto& [place, label] : expected) {
    EXPECT_EQ(get_label_from_path(place), label) << place;
  }
}

// Linux reuses a mount's id, and a reader's device stays from card to card:
// a card swapped for another between two polls differs all the same.
TEST(LinuxDrives, AnotherCardAtTheSamePlaceHasAnotherIdentity) {
  TARNLOW_REQUIRE_CARD_TOOLS();
  TempDir a_dir;
  TempDir b_dir;
  const std::string label = unique_label("SW");
  CardImage a(CardImage::Kind::kExfat, label, a_dir.path());
  CardImage b(CardImage::Kind::kExfat, label, b_dir.path());
  const settings::Json config = {{label, {"/dest"}}};
  // With any other number of drives than one the text says how many there were, for example "0
  // drives", so a failed comparison explains itself.
  const auto identity = [&] {
    const auto found = get_connected_drives(config);
    return found.size() == 1 ? found[0].identity : std::to_string(found.size()) + " drives";
  };
  a.insert();
  const std::string card_a = identity();
  EXPECT_EQ(identity(), card_a) << "the same card stays the same";
  // Both cards use the same label and place, so one is taken out before the other goes in.
  a.remove();
  b.insert();
  const std::string card_b = identity();
  b.remove();
  // Formatting again gives the same image a new UUID while its label and place stay, which leaves
  // the UUID to tell the two cards apart.
  b.reformat();  // another card in the same reader
  b.insert();
  const std::string card_c = identity();
  EXPECT_NE(card_a, card_b);
  EXPECT_NE(card_b, card_c);
  // The identity ends in the file system's UUID. blkid is asked while the reformatted card is
  // still in, so it reads the UUID that card_c was made from.
  EXPECT_THAT(card_c, ::testing::EndsWith(":" + blkid_uuid(b.device())));
}

TEST(VolumeProbe, ReadsTheCardBehindAnyPathOnItAndOnlyTheMountOfATmpfs) {
  TARNLOW_REQUIRE_CARD_TOOLS();
  TempDir dir;
  const std::string label = unique_label("PR");
  CardImage card(CardImage::Kind::kExfat, label, dir.path());
  card.insert();
  // Two levels below the mount point, so the probe has to find the mount that a path belongs to
  // and not just compare the path with it.
  const auto deep = card.point() / "DCIM" / "100CANON";
  std::filesystem::create_directories(deep);
  struct stat st {};
  ASSERT_EQ(::stat(deep.c_str(), &st), 0);
  const auto volume = probe_volume(deep);
  ASSERT_TRUE(volume);
  EXPECT_TRUE(volume->read);
  EXPECT_EQ(volume->label, label);
  EXPECT_EQ(volume->uuid, blkid_uuid(card.device()));
  EXPECT_FALSE(volume->uuid.empty());
  EXPECT_EQ(volume->device, card.device());
  EXPECT_EQ(volume->fs_type, "exfat");
  EXPECT_EQ(volume->mount_point, card.point());
  // "/" says that the mount shows the whole file system, not a folder of it as a bind mount would.
  EXPECT_EQ(volume->mount_root, "/");
  EXPECT_EQ(volume->st_dev, st.st_dev);

  ScopedMount memory("tmpfs", dir / "memory", "tmpfs", 0, "size=64k");
  write_file(memory.point() / "file", "x");
  // A tmpfs still gives a result, with its mount point and type, but read is false and the device,
  // UUID and label are empty. A path that does not exist, at the end of this test, gives no result
  // at all.
  const auto in_memory = probe_volume(memory.point() / "file");
  ASSERT_TRUE(in_memory);
  EXPECT_FALSE(in_memory->read);
  EXPECT_EQ(in_memory->mount_point, memory.point());
  EXPECT_EQ(in_memory->fs_type, "tmpfs");
  EXPECT_THAT(in_memory->device, IsEmpty());
  EXPECT_THAT(in_memory->uuid, IsEmpty());
  EXPECT_THAT(in_memory->label, IsEmpty());
  EXPECT_FALSE(probe_volume(dir / "missing"));
}

// A user outside the "disk" group cannot open the card's device; udev's
// records of it name the card then. A device that libblkid finds no file
// system on stands in for one that cannot be opened.
TEST(VolumeProbe, WithoutTheDeviceUdevsRecordsNameTheCard) {
  TARNLOW_REQUIRE_CARD_TOOLS();
  TempDir dir;
  { std::ofstream(dir / "blank.img").close(); }
  std::filesystem::resize_file(dir / "blank.img", 1 << 20);
  std::string loop =
      testing::run_program({"losetup", "-f", "--show", (dir / "blank.img").string()});
  while (!loop.empty() && loop.back() == '\n') loop.pop_back();
  ASSERT_FALSE(loop.empty());
  // Detaches the loop device on every way out, also when an ASSERT returns early. Being declared
  // after dir it is destroyed first, so the device lets go of the image before the folder is
  // deleted.
  struct Detach {
    std::string loop;
    ~Detach() { testing::run_quietly({"losetup", "-d", loop}); }
  } detach{loop};
  struct stat st {};
  ASSERT_EQ(::stat(loop.c_str(), &st), 0);
  // The major:minor form that udev uses to name its records: a device 7:0 has its record in a file
  // called b7:0.
  const std::string device =
      std::to_string(::major(st.st_rdev)) + ":" + std::to_string(::minor(st.st_rdev));
  const MountEntry mount{"99", loop, "/media/root/card", "fuseblk", "/", device};

  // probe_mount takes the folders of udev's records and links as arguments, so the test can fill
  // its own step by step: first nothing, then a UUID link, then a label link, then a full record.
  const auto data = dir / "data";
  std::filesystem::create_directories(data);
  const auto links = dir / "disk";
  std::filesystem::create_directories(links / "by-uuid");
  std::filesystem::create_directories(links / "by-label");
  EXPECT_FALSE(probe_mount(mount, data, links).read) << "nothing known of it";

  std::filesystem::create_symlink(loop, links / "by-uuid" / "1234-ABCD");
  // read turns true only once the label is known. The UUID and device are filled in all the same.
  auto volume = probe_mount(mount, data, links);
  EXPECT_FALSE(volume.read) << "its UUID, but not its label";
  EXPECT_EQ(volume.uuid, "1234-ABCD");
  EXPECT_EQ(volume.device, loop);

  // Another card's link, and a link to what is no block device.
  std::filesystem::create_symlink("/dev/null", links / "by-label" / "NULL");
  // udev writes characters that do not suit a link name as \x and two hex digits, so \x20 has to
  // come back as a space. The NULL link leads to a character device and must not give the card its
  // label.
  std::filesystem::create_symlink(loop, links / "by-label" / "EOS\\x20DIGITAL");
  volume = probe_mount(mount, data, links);
  EXPECT_TRUE(volume.read);
  EXPECT_EQ(volume.label, "EOS DIGITAL");
  EXPECT_EQ(volume.fs_type, "fuseblk");

  // The record wins over the links: the UUID changes from 1234-ABCD to 5678-EF01, and the type
  // from the mount's fuseblk to exfat. Of the two labels the encoded one is used, since the plain
  // one has an underscore where the card has a slash, which \x2f stands for.
  write_file(data / ("b" + device),
             "S:disk/by-label/EOS_DIGITAL\nE:ID_FS_LABEL=EOS_DIGITAL\n"
             "E:ID_FS_LABEL_ENC=EOS\\x2fDIGITAL\nE:ID_FS_UUID_ENC=5678-EF01\nE:ID_FS_TYPE=exfat\n");
  volume = probe_mount(mount, data, links);
  EXPECT_TRUE(volume.read);
  EXPECT_EQ(volume.label, "EOS/DIGITAL");
  EXPECT_EQ(volume.uuid, "5678-EF01");
  EXPECT_EQ(volume.fs_type, "exfat");
}

TEST(LinuxPlatform, TheCompletionSoundNeverReachesTheLog) {
  TempDir dir;
  settings::SettingsManager settings(
      dir / "settings.json",
      settings::default_settings({.macos = false, .home = "/h", .base_dir = dir.path()}));
  LogCapture log;
  play_completion_sound(settings);  // no player here, or one without a sound server: DEBUG only
  // The second call runs with sounds turned off; the one check at the end covers both calls.
  tarnlow::testing::expect_ok(settings.set("sound_notifications", false));
  play_completion_sound(settings);
  EXPECT_THAT(log.lines(), IsEmpty());
}

}  // namespace
}  // namespace tarnlow::platform
