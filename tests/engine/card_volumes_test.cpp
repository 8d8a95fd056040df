// Real cards and real drives: what only a file system shows. A second card
// of the same label, a destination whose drive is not mounted, and the card
// reached through a bind mount; "safe to format" is said only where every
// file of the card has its bytes in every destination.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/copy_job.h"
#include "engine/internal/copy_hooks.h"
#include "offload/verdict.h"
#include "support/card_image.h"
#include "support/expect_ok.h"
#include "support/faulty_mount.h"
#include "support/fixtures.h"
#include "support/log_capture.h"
#include "support/scoped_mount.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

namespace tarnlow::engine {
namespace {

using offload::Safety;
using tarnlow::testing::CardImage;
using tarnlow::testing::expect_ok;
using tarnlow::testing::kMarch5;
using tarnlow::testing::LogCapture;
using tarnlow::testing::put_file;
using tarnlow::testing::read_file;
using tarnlow::testing::ScopedMount;
using tarnlow::testing::TempDir;
using tarnlow::testing::unique_label;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

bool holds_bytes(const std::filesystem::path& folder, const std::string& bytes) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && read_file(entry.path()) == bytes) return true;
  }
  return false;
}

class CardVolumes : public ::testing::Test {
 protected:
  void SetUp() override {
    expect_ok(settings_.set("report_directory", (dir_ / "reports").string()));
    expect_ok(settings_.set("generate_report", false));
  }

  std::vector<CopyResult> ingest(const std::filesystem::path& card, const std::string& label,
                                 const std::vector<std::filesystem::path>& dests) {
    CopyOptions options;
    set_hooks(options).offload_record = dir_ / "data" / "offload-record.sqlite";
    std::vector<std::string> folders;
    for (const auto& each : dests) folders.push_back(each.string());
    return copy_files_to(settings_, card.string(), label, folders, options);
  }

  tarnlow::testing::ScopedTimeZone utc_{"UTC0"};
  TempDir dir_;
  settings::SettingsManager settings_{
      dir_ / "settings.json",
      settings::default_settings({.macos = false, .home = "/home/test", .base_dir = dir_.path()})};
};

// Two camera bodies, two cards of one label, one file of one name, size
// and time but other bytes: the second card's file is read and copied, not
// taken for the first's; the first card back in is vouched for by the
// record (its own identity) and stays safe.
TEST_F(CardVolumes, ASecondCardOfTheSameLabelIsNeverVouchedForByTheFirstsRecord) {
  TARNLOW_REQUIRE_CARD_TOOLS();
  const std::string label = unique_label("EOS");
  const auto dest = dir_ / "dest";
  // Two images (in two folders: an image is named by its label).
  std::filesystem::create_directories(dir_ / "a");
  std::filesystem::create_directories(dir_ / "b");
  CardImage first(CardImage::Kind::kExfat, label, dir_ / "a");
  CardImage second(CardImage::Kind::kExfat, label, dir_ / "b");
  const std::string raw_a(4000, 'A');
  const std::string raw_b(4000, 'B');
  first.insert();
  put_file(first.point() / "DCIM/100MSDCF/DSC00001.ARW", raw_a, kMarch5);
  EXPECT_EQ(ingest(first.point(), label, {dest})[0].format_verdict.safety, Safety::kSafe);
  first.remove();

  second.insert();  // at the same place
  put_file(second.point() / "DCIM/100MSDCF/DSC00001.ARW", raw_b, kMarch5);
  LogCapture log;
  const auto results = ingest(second.point(), label, {dest});
  EXPECT_EQ(results[0].format_verdict.safety, Safety::kSafe) << results[0].format_verdict.line;
  EXPECT_EQ(results[0].files_copied, 1);
  EXPECT_TRUE(holds_bytes(dest, raw_b));
  EXPECT_TRUE(holds_bytes(dest, raw_a));
  second.remove();

  first.insert();
  const auto again = ingest(first.point(), label, {dest});
  EXPECT_EQ(again[0].format_verdict.safety, Safety::kSafe);
  EXPECT_EQ(again[0].files_copied, 0);
}

// A destination on a drive that is not mounted now: its mount point is an
// empty folder on the system disk. Nothing goes there, an ERROR names it,
// and the card is not safe; a folder under a media root whose drive is out
// is not made either.
TEST_F(CardVolumes, ADestinationWhoseDriveIsMissingIsRefusedAndTheCardIsNotSafe) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  const auto card = dir_ / "card";
  put_file(card / "DCIM/100CANON/IMG_0001.JPG", std::string(3000, '1'), kMarch5);
  const auto other = dir_ / "other";
  ScopedMount drive("tmpfs", dir_ / "drive", "tmpfs", 0, "size=1m");
  const auto on_drive = drive.point() / "photos";
  EXPECT_EQ(ingest(card, "CARD", {on_drive, other})[0].format_verdict.safety, Safety::kSafe);

  drive.unmount();
  LogCapture log;
  const auto results = ingest(card, "CARD", {on_drive, other});
  EXPECT_THAT(log.messages("ERROR"),
              ElementsAre("Destination " + on_drive.string() +
                          " is not on the drive it was on when it was last used (" +
                          drive.point().string() +
                          "): that drive seems to be missing. Nothing is copied there."));
  EXPECT_EQ(results[0].format_verdict.line,
            "CARD is not safe to format: 1 file whose copy is on a missing drive.");
  EXPECT_TRUE(std::filesystem::is_empty(drive.point()));
  EXPECT_TRUE(job_failed(results[0]));

  const auto under_media =
      std::filesystem::path("/mnt") / unique_label("tarnlow-missing-") / "photos";
  LogCapture media;
  const auto refused = ingest(card, "CARD", {under_media});
  EXPECT_THAT(media.messages("ERROR"),
              ElementsAre(HasSubstr("Destination " + under_media.string() +
                                    " is not on a drive of its own but on the disk of /mnt")));
  EXPECT_EQ(refused[0].format_verdict.line,
            "CARD is not safe to format: 1 destination is on a missing drive.");
  EXPECT_FALSE(std::filesystem::exists(under_media.parent_path()));
}

// A USB disk (an ext4 image) holding a destination: another disk mounted
// at its place is not it while it holds nothing of the destination, and is
// taken as the archive moved to a new disk once it holds its files.
TEST_F(CardVolumes, AnotherDiskAtTheDestinationsPlaceIsRefusedUntilItHoldsTheArchive) {
  if (::geteuid() != 0) GTEST_SKIP() << "loop mounts need root";
  const auto card = dir_ / "card";
  put_file(card / "DCIM/100CANON/IMG_0001.JPG", std::string(3000, '1'), kMarch5);
  const auto point = dir_ / "usb";
  std::filesystem::create_directories(point);
  const auto disk = [&](const std::string& name) {
    const auto image = dir_ / (name + ".img");
    { std::ofstream(image).close(); }
    std::filesystem::resize_file(image, 8 << 20);
    int status = -1;
    tarnlow::testing::run_program({"mkfs.ext4", "-q", "-F", image.string()}, &status);
    ASSERT_EQ(status, 0);
    tarnlow::testing::run_program({"mount", "-o", "loop", image.string(), point.string()}, &status);
    ASSERT_EQ(status, 0);
  };
  const auto eject = [&] { tarnlow::testing::run_program({"umount", point.string()}); };
  const auto dest = point / "photos";
  disk("first");
  EXPECT_EQ(ingest(card, "CARD", {dest})[0].format_verdict.safety, Safety::kSafe);
  eject();

  disk("second");
  {
    LogCapture log;
    const auto results = ingest(card, "CARD", {dest});
    EXPECT_THAT(log.messages("ERROR"), ElementsAre(HasSubstr("that drive seems to be missing")));
    EXPECT_FALSE(std::filesystem::exists(dest));
  }
  put_file(dest / "2024/3.5.2024/IMG_0001.JPG", std::string(3000, '1'), kMarch5);
  {
    LogCapture log;
    const auto results = ingest(card, "CARD", {dest});
    EXPECT_THAT(log.messages("ERROR"), ::testing::IsEmpty());
    EXPECT_EQ(results[0].format_verdict.safety, Safety::kSafe) << results[0].format_verdict.line;
  }
  eject();
}

// One destination a bind mount of a folder inside another: its copies lie in
// the other's too, and would be counted for both.
TEST_F(CardVolumes, ADestinationInsideAnotherThroughABindMountIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "bind mounts need root";
  const auto card = dir_ / "card";
  put_file(card / "DCIM/100CANON/IMG_0001.JPG", std::string(3000, '1'), kMarch5);
  std::filesystem::create_directories(dir_ / "outer/inner");
  ScopedMount bound((dir_ / "outer/inner").c_str(), dir_ / "bound", nullptr, MS_BIND, nullptr);
  LogCapture log;
  const auto results = ingest(card, "CARD", {dir_ / "outer", bound.point()});
  EXPECT_THAT(log.messages("ERROR"),
              ElementsAre("Destination " + bound.point().string() + " lies inside " +
                          (dir_ / "outer").string() +
                          ", another destination of this card: nothing is copied there."));
  EXPECT_EQ(results[0].format_verdict.line,
            "CARD is not safe to format: 1 destination could not be used.");
}

// The card reached through a bind mount of it: a destination there would
// be written onto the card itself and counted as a copy.
TEST_F(CardVolumes, ADestinationOnTheCardThroughABindMountIsRefused) {
  TARNLOW_REQUIRE_CARD_TOOLS();
  const std::string label = unique_label("BND");
  CardImage card(CardImage::Kind::kExfat, label, dir_.path());
  card.insert();
  put_file(card.point() / "DCIM/100CANON/IMG_0001.JPG", std::string(3000, '1'), kMarch5);
  ScopedMount bound(card.point().c_str(), dir_ / "bound", nullptr, MS_BIND, nullptr);
  LogCapture log;
  const auto results = ingest(card.point(), label, {bound.point() / "backup"});
  EXPECT_THAT(log.messages("ERROR"), ElementsAre(HasSubstr("lies on the card itself")));
  EXPECT_EQ(results[0].format_verdict.safety, Safety::kNotSafe);
  EXPECT_FALSE(std::filesystem::exists(card.point() / "backup"));
}

}  // namespace
}  // namespace tarnlow::engine
