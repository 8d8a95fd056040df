// The cards as the window and the Atlas read them from a hand-editable file.
#include "settings/stored_drives.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/expect_ok.h"
#include "support/temp_dir.h"

namespace tarnlow::settings {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(StoredDrives, ListsOrSingleTextsInStoredOrderAndAnythingElseAsNone) {
  testing::TempDir dir;
  SettingsManager settings(
      dir / "settings.json",
      default_settings({.macos = false, .home = dir.path(), .base_dir = dir.path()}));
  // Z_CARD stands before A_CARD so that a sorted listing would fail the order checks below. The 3
  // must be dropped without losing its neighbours, and a null or an object in place of a list must
  // leave the card listed with no destinations, hence four drives and not two.
  tarnlow::testing::expect_ok(
      settings.set("target_drives", Json::parse(R"({"Z_CARD": ["/a", 3, "/b"], "A_CARD": "/c",
                                               "N_CARD": null, "O_CARD": {"x": "/d"}})")));
  const std::vector<StoredDrive> drives = stored_drives(settings);
  ASSERT_EQ(drives.size(), 4u);
  EXPECT_EQ(drives[0].label, "Z_CARD");
  EXPECT_THAT(drives[0].destinations, ElementsAre("/a", "/b"));
  EXPECT_EQ(drives[1].label, "A_CARD");
  EXPECT_THAT(drives[1].destinations, ElementsAre("/c"));
  EXPECT_THAT(drives[2].destinations, IsEmpty());
  EXPECT_THAT(drives[3].destinations, IsEmpty());
  ASSERT_TRUE(stored_drive(settings, "A_CARD"));
  EXPECT_THAT(stored_drive(settings, "A_CARD")->destinations, ElementsAre("/c"));
  EXPECT_FALSE(stored_drive(settings, "MISSING"));

  // None of these values is an object, so no card comes out, yet stored_drives_object must still
  // give an object. Two of them hold the text /x, and looking it up shows that a bare path is not
  // taken for a label.
  for (const Json& odd : {Json("/x"), Json::array({"/x"}), Json(7), Json()}) {
    SCOPED_TRACE(odd.dump());
    tarnlow::testing::expect_ok(settings.set("target_drives", odd));
    EXPECT_THAT(stored_drives(settings), IsEmpty());
    EXPECT_TRUE(stored_drives_object(settings).is_object());
    EXPECT_FALSE(stored_drive(settings, "/x"));
  }
}

}  // namespace
}  // namespace tarnlow::settings
