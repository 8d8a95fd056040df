/*
 * Checks that one InstanceLock at a time can hold a settings file, that another file is
 * unaffected, and that the hold ends with its object.
 */
#include "base/instance_lock.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tarnlow {
namespace {

using tarnlow::testing::TempDir;

TEST(InstanceLockTest, OneHolderPerSettingsFileUntilItLetsGo) {
  TempDir dir;
  const auto file = dir / "settings.json";
  {
    const InstanceLock first(file);
    ASSERT_EQ(first.outcome(), InstanceLock::Outcome::kAcquired) << first.error();
    // first lives until the block closes, so a constructor that waited for its release would hang
    // here.
    const InstanceLock second(file);
    EXPECT_EQ(second.outcome(), InstanceLock::Outcome::kHeld);
    const InstanceLock other(dir / "other.json");
    EXPECT_EQ(other.outcome(), InstanceLock::Outcome::kAcquired);
  }
  // The block's end destroyed first, which frees the same path.
  const InstanceLock again(file);
  EXPECT_EQ(again.outcome(), InstanceLock::Outcome::kAcquired);
  EXPECT_EQ(already_running_message(file),
            "Tarnlow is already running with the settings file " + file.string() + ".");
}

}  // namespace
}  // namespace tarnlow
