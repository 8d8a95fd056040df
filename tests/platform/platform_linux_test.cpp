// The Linux platform services against the real system.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/internal/desktop_tools.h"
#include "platform/internal/process.h"
#include "platform/platform_logic.h"
#include "platform/platform_utils.h"
#include "support/card_image.h"
#include "support/expect_ok.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace tarnlow::platform {
namespace {

using tarnlow::testing::LogCapture;
using tarnlow::testing::TempDir;
using tarnlow::testing::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A tool that runs until the test lets it go, then leaves a mark: a call that
// waited for it would never return before the "go" file exists.
TEST(DesktopTools, OpeningAndPlayingReturnWithoutWaitingForTheTool) {
  TempDir dir;
  write_file(dir / "tool.sh",
             "for i in $(seq 100); do [ -e \"$0.go\" ] && break; sleep 0.1; done\n"
             "[ -e \"$0.go\" ] && touch \"$0.done\"\n");
  const auto wait_for = [](const std::filesystem::path& file) {
    for (int i = 0; i < 200 && !std::filesystem::exists(file); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::filesystem::exists(file);
  };
  open_with("sh", (dir / "tool.sh").string());
  write_file(dir / "tool.sh.go", "");
  EXPECT_TRUE(wait_for(dir / "tool.sh.done")) << "the viewer ran, after open_with returned";

  std::filesystem::remove(dir / "tool.sh.go");
  std::filesystem::remove(dir / "tool.sh.done");
  play_with({{"sh", (dir / "tool.sh").string()}});
  write_file(dir / "tool.sh.go", "");
  EXPECT_TRUE(wait_for(dir / "tool.sh.done")) << "the player ran, after play_with returned";

  LogCapture log;
  open_with("tarnlow-no-such-viewer", "/x");
  EXPECT_THAT(log.messages("ERROR"),
              ElementsAre(::testing::StartsWith("Failed to open /x: tarnlow-no-such-viewer: ")));
}

TEST(RunProcess, CapturesBothOutputsFeedsInputAndReportsWhatCannotRun) {
  ProcessResult result;
  std::string error;
  ASSERT_TRUE(run_process({"sh", "-c", "echo out; echo err >&2; exit 3"}, {}, &result, &error));
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.out, "out\n");
  EXPECT_EQ(result.err, "err\n");

  // Arguments are never read by a shell.
  ASSERT_TRUE(run_process({"echo", "$(id); `id`"}, {}, &result, &error));
  EXPECT_EQ(result.out, "$(id); `id`\n");

  const std::string big(1 << 20, 'i');
  ASSERT_TRUE(run_process({"wc", "-c"}, {.input = big, .timeout = {}}, &result, &error));
  EXPECT_EQ(result.out, "1048576\n");
  ASSERT_TRUE(
      run_process({"true"}, {.input = big, .timeout = {}}, &result, &error));  // input unread

  EXPECT_FALSE(run_process({"tarnlow-no-such-tool"}, {}, &result, &error));
  EXPECT_THAT(error, HasSubstr("No such file or directory"));
  EXPECT_FALSE(run_process({"sleep", "5"}, {.input = {}, .timeout = std::chrono::milliseconds(200)},
                           &result, &error));
  EXPECT_THAT(error, HasSubstr("time limit"));
  EXPECT_TRUE(find_program("sh"));
  EXPECT_FALSE(find_program("tarnlow-no-such-tool"));
}

TEST(EjectTool, ExitCodeAndStartFailuresGiveTheThreeMessages) {
  LogCapture log;
  EXPECT_TRUE(run_eject_tool("/Volumes/CARD", {"true"}));
  EXPECT_FALSE(run_eject_tool("/Volumes/CARD", {"sh", "-c", "echo busy >&2; exit 1"}));
  EXPECT_FALSE(run_eject_tool("E:", {"tarnlow-no-such-tool"}));
  EXPECT_THAT(log.messages("INFO"), ElementsAre("Successfully ejected drive: /Volumes/CARD"));
  const auto errors = log.messages("ERROR");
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
  const std::string label = "TARNLOW_T" + std::to_string(::getpid());
  const std::filesystem::path point = std::filesystem::path("/media/root") / label;
  std::filesystem::create_directories(point);
  ASSERT_EQ(::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=64k"), 0);
  const settings::Json drives = {{label, {"/dest"}}, {"OTHER", {"/x"}}};
  const auto found = get_connected_drives(drives);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].source_path, point.string());
  EXPECT_EQ(found[0].label, label);
  EXPECT_EQ(found[0].destinations, settings::Json::array({"/dest"}));
  EXPECT_FALSE(found[0].identity.empty()) << "the mount's id tells this mount from the next";
  EXPECT_EQ(get_label_from_path((point / "DCIM").string()), label);

  LogCapture log;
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
  write_file(bin / "udisksctl",
             "#!/bin/sh\necho \"$1\" >> '" + (dir / "calls").string() +
                 "'\necho 'Error connecting to the udisks daemon' >&2\nexit 1\n");
  std::filesystem::permissions(bin / "udisksctl", std::filesystem::perms::owner_all);
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  testing::CardImage card(testing::CardImage::Kind::kExfat, "UDISKS_T", dir.path());
  card.insert();
  LogCapture log;
  const bool ejected = eject_drive(card.point().string());
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_TRUE(ejected) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(testing::read_file(dir / "calls"), "unmount\n") << "udisks was asked first";
  EXPECT_THAT(log.messages("INFO"),
              ElementsAre("Successfully ejected drive: " + card.point().string()));
}

TEST(LinuxPlatform, TheCompletionSoundNeverReachesTheLog) {
  TempDir dir;
  settings::SettingsManager settings(
      dir / "settings.json",
      settings::default_settings({.macos = false, .home = "/h", .base_dir = dir.path()}));
  LogCapture log;
  play_completion_sound(settings);  // no player here, or one without a sound server: DEBUG only
  tarnlow::testing::expect_ok(settings.set("sound_notifications", false));
  play_completion_sound(settings);
  EXPECT_THAT(log.lines(), IsEmpty());
}

}  // namespace
}  // namespace tarnlow::platform
