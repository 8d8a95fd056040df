// The console program against cards that end a job early or come back at
// once: a destination on the card, a card put back right after its
// ejection, a copy interrupted by Ctrl-C, SIGKILL and SIGHUP.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/console_process.h"
#include "support/faulty_mount.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace tarnlow {
namespace {

using tarnlow::testing::ConsoleProcess;
using tarnlow::testing::FaultyMount;
using tarnlow::testing::is_mounted;
using tarnlow::testing::TempDir;
using tarnlow::testing::unique_label;
using tarnlow::testing::wait_until;
using tarnlow::testing::write_file;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// Our temporary copies left anywhere below root.
int temporary_copies(const std::filesystem::path& root) {
  int count = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".tarnlow-") && name.ends_with(".part")) ++count;
  }
  return count;
}

// The console installed in its own folder with the settings beside it, run
// from another working folder.
class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      const char* ci = std::getenv("CI");
      if (ci != nullptr && std::string(ci) == "true") FAIL() << "mounting cards needs root";
      GTEST_SKIP() << "mounting cards in /media/root needs root";
    }
    std::filesystem::create_directories(dir_ / "install");
    std::filesystem::create_directories(dir_ / "work");
    std::filesystem::copy_file(TARNLOW_CONSOLE_EXE, program_);
  }

  void configure(const nlohmann::ordered_json& destinations) {
    const nlohmann::ordered_json settings = {{"report_directory", (dir_ / "reports").string()},
                                             {"target_drives", {{label_, destinations}}}};
    write_file(dir_ / "install" / "settings.json", settings.dump(4));
  }

  // A small tmpfs card at the media folder, with one photo.
  void insert_tmpfs_card() {
    std::filesystem::create_directories(point_);
    ASSERT_EQ(::mount("tmpfs", point_.c_str(), "tmpfs", 0, "size=1m"), 0);
    std::filesystem::create_directories(point_ / "DCIM");
    write_file(point_ / "DCIM" / "IMG_0001.JPG", "photo");
  }

  void TearDown() override {
    while (is_mounted(point_)) ::umount2(point_.c_str(), MNT_DETACH);
    std::error_code ec;
    std::filesystem::remove(point_, ec);
  }

  TempDir dir_;
  std::filesystem::path program_ = dir_ / "install" / "tarnlow-console";
  std::string label_ = unique_label("TC");
  std::filesystem::path point_ = std::filesystem::path("/media/root") / label_;
};

// A destination on the card is refused; the card, whose copies then failed
// in one destination, is not ejected. With good destinations only, a card
// put back after its ejection is ingested again.
TEST_F(Console, ADestinationOnTheCardIsRefusedAndACardPutBackAfterItsEjectionIsIngestedAgain) {
  const auto inside = point_ / "inside";
  const auto backup = dir_ / "backup";
  configure({inside.string(), backup.string()});
  insert_tmpfs_card();
  const std::string ejected = "Successfully ejected drive: " + point_.string();
  {
    ConsoleProcess console(program_, dir_ / "work");
    const std::string kept =
        "[ERROR] " + label_ + " was not ejected: 1 of its 2 destinations failed.";
    ASSERT_TRUE(console.wait_for_log(kept, 60s)) << console.log();
    const std::string log = console.log();
    EXPECT_THAT(log, HasSubstr("[ERROR] Destination " + inside.string() + " overlaps the card " +
                               point_.string() + ": nothing is copied there.\n"));
    EXPECT_THAT(log, Not(HasSubstr("Created destination directory: " + inside.string())));
    EXPECT_THAT(log,
                HasSubstr("Finished processing " + label_ + ". Copied: 1, Skipped: 0, Failed: 0"));
    EXPECT_THAT(log, Not(HasSubstr(ejected)));
    console.signal(SIGINT);
    EXPECT_EQ(console.wait_exit(30s), 0);
  }
  std::filesystem::remove(dir_ / "work" / "logs" / "tarnlow.log");

  configure({backup.string()});
  ConsoleProcess console(program_, dir_ / "work");
  ASSERT_TRUE(console.wait_for_log(ejected, 60s)) << console.log();
  EXPECT_THAT(console.log(),
              HasSubstr("Finished processing " + label_ + ". Copied: 0, Skipped: 1, Failed: 0"));

  // Put back at once, before the poll that would have seen it gone.
  insert_tmpfs_card();
  ASSERT_TRUE(console.wait_for_log(ejected, 30s, 2)) << console.log();
  const std::string log = console.log();
  const std::string again = "Finished processing " + label_ + ". Copied: 0, Skipped: 1, Failed: 0";
  EXPECT_NE(log.find(again, log.find(again) + 1), std::string::npos) << log;
  console.signal(SIGINT);
  EXPECT_EQ(console.wait_exit(30s), 0);
}

TEST_F(Console, InterruptedCopiesSaySoAndTheirTemporaryFilesNeverStay) {
  TARNLOW_REQUIRE_FUSE();
  const auto backing = dir_ / "card";
  std::filesystem::create_directories(backing / "DCIM");
  std::string clip(16 << 20, '\0');
  for (std::size_t i = 0; i < clip.size(); i += 4096) clip[i] = static_cast<char>(i >> 12);
  write_file(backing / "DCIM" / "SLOW.MOV", clip);  // every read takes 20 ms
  const auto backup = dir_ / "backup";
  configure({backup.string()});
  FaultyMount card(TARNLOW_FAULTY_FS, backing, point_);
  const std::string copying = "Copying: SLOW.MOV";

  {  // Ctrl-C: the job says it was interrupted; the copy under way goes.
    ConsoleProcess console(program_, dir_ / "work");
    ASSERT_TRUE(console.wait_for_log(copying, 60s)) << console.log();
    console.signal(SIGINT);
    EXPECT_EQ(console.wait_exit(30s), 0);
    const std::string log = console.log();
    EXPECT_THAT(log, HasSubstr("[INFO] Interrupted processing " + label_ +
                               ": 1 of 1 files not reached. Copied: 0, Skipped: 0, Failed: 0\n"));
    EXPECT_THAT(log, Not(HasSubstr("Finished processing")));
    EXPECT_THAT(log, HasSubstr("[INFO] Stopping Tarnlow...\n"));
    EXPECT_EQ(temporary_copies(backup), 0);
  }
  {  // SIGKILL: nothing can be cleaned up...
    ConsoleProcess console(program_, dir_ / "work");
    ASSERT_TRUE(console.wait_for_log(copying, 60s, 2)) << console.log();
    // Killed once the copy's temporary file is there.
    wait_until([&] { return temporary_copies(backup) == 1; }, 30s, 10ms);
    console.signal(SIGKILL);
    console.wait_exit(30s);
    EXPECT_EQ(temporary_copies(backup), 1);
  }
  // Time: a temporary file changed within the last 2 s may be one being
  // created, and is left; its change time cannot be set back.
  std::this_thread::sleep_for(2100ms);
  {  // ...until the next job in that destination; SIGHUP stops like Ctrl-C.
    ConsoleProcess console(program_, dir_ / "work");
    ASSERT_TRUE(console.wait_for_log(copying, 60s, 3)) << console.log();
    EXPECT_THAT(console.log(),
                HasSubstr("[INFO] Removed a temporary copy left by an interrupted run: " +
                          backup.string()));
    console.signal(SIGHUP);
    EXPECT_EQ(console.wait_exit(30s), 0);
    EXPECT_TRUE(console.wait_for_log("[INFO] Stopping Tarnlow...", 1s, 2));
    EXPECT_EQ(temporary_copies(backup), 0);
  }
}

}  // namespace
}  // namespace tarnlow
