// A card's volume identity (what the offload record knows a card by)
// against the real system: loop-mounted card images, as a desktop mounts
// them, and a tmpfs.
#include "platform/volume_probe.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>

#include "support/card_image.h"
#include "support/faulty_mount.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace tarnlow::platform {
namespace {

using tarnlow::testing::CardImage;
using tarnlow::testing::TempDir;

std::string volume_identity(const std::filesystem::path& path) {
  const auto volume = probe_volume(path);
  return volume ? volume->uuid : std::string();
}

// Read from the file system itself: no udev runs here, nor in CI.
TEST(VolumeIdentity, IsTheUuidBlkidReadsOfTheCardAndEmptyWithoutADevice) {
  TARNLOW_REQUIRE_CARD_TOOLS();
  TempDir dir;
  for (const auto kind : {CardImage::Kind::kExfat, CardImage::Kind::kFat32}) {
    CardImage card(kind, testing::unique_label("VI"), dir.path());
    card.insert();
    std::string expected =
        testing::run_program({"blkid", "-s", "UUID", "-o", "value", card.device()});
    while (!expected.empty() && expected.back() == '\n') expected.pop_back();
    ASSERT_FALSE(expected.empty()) << card.device();
    EXPECT_EQ(volume_identity(card.point()), expected) << card.device();
    std::filesystem::create_directories(card.point() / "DCIM");
    EXPECT_EQ(volume_identity(card.point() / "DCIM"), expected) << card.device();
  }
  const auto memory = dir / "memory";
  std::filesystem::create_directories(memory);
  ASSERT_EQ(::mount("tmpfs", memory.c_str(), "tmpfs", 0, "size=64k"), 0);
  const std::string in_memory = volume_identity(memory);
  ::umount2(memory.c_str(), MNT_DETACH);
  EXPECT_EQ(in_memory, "");
}

}  // namespace
}  // namespace tarnlow::platform
