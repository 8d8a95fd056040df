// The desktop program as a person uses it: the tarnlow window on a desktop
// of its own (Xvfb with a window manager), "Start Monitoring" clicked with
// the mouse, a real card ingested and ejected while the window runs, and the
// window closed in the middle of a second, larger card.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/temporary_copy_name.h"
#include "support/card_image.h"
#include "support/console_process.h"
#include "support/faulty_mount.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"
#include "support/x_session.h"

namespace tarnlow {
namespace {

using tarnlow::testing::CardImage;
using tarnlow::testing::ConsoleProcess;
using tarnlow::testing::read_file;
using tarnlow::testing::TempDir;
using tarnlow::testing::unique_label;
using tarnlow::testing::use_display;
using tarnlow::testing::wait_until;
using tarnlow::testing::write_file;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// The button colours of the two monitoring states.
constexpr std::uint32_t kStartGreen = 0x4CAF50;
constexpr std::uint32_t kStopRed = 0xF44336;

std::vector<std::filesystem::path> files_under(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->is_regular_file(ec)) files.push_back(it->path());
  }
  return files;
}

bool holds_temporary_copy(const std::filesystem::path& folder) {
  for (const auto& file : files_under(folder)) {
    if (is_temporary_copy_name(file.filename().string())) return true;
  }
  return false;
}

// The drive record the window stored in its settings file, or null.
nlohmann::json stored_record(const std::filesystem::path& settings, const std::string& label) {
  try {
    const auto json = nlohmann::json::parse(read_file(settings));
    if (json.contains("drive_metadata") && json["drive_metadata"].contains(label)) {
      return json["drive_metadata"][label];
    }
  } catch (const std::exception&) {
    // Read while being replaced: asked again.
  }
  return nullptr;
}

// The window program as installed in dir/install with its settings file,
// and dir/work to start it in.
std::filesystem::path install_window(const std::filesystem::path& dir,
                                     const nlohmann::ordered_json& settings) {
  std::filesystem::create_directories(dir / "install");
  std::filesystem::create_directories(dir / "work");
  const auto program = dir / "install" / "tarnlow";
  std::filesystem::copy_file(TARNLOW_WINDOW_EXE, program);
  write_file(dir / "install" / "settings.json", settings.dump(4));
  return program;
}

TEST(WindowStart, WithoutADisplayItSaysSoAndNamesTheConsoleProgram) {
  int status = -1;
  const std::string said = testing::run_program({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                                 "-u", "QT_QPA_PLATFORM", TARNLOW_WINDOW_EXE},
                                                &status, true);
  EXPECT_EQ(status, 1);
  EXPECT_THAT(said, HasSubstr("needs a display"));
  EXPECT_THAT(said, HasSubstr("tarnlow-console"));
}

TEST(WindowCard, ClickStartIngestACardThenCloseTheWindowInTheMiddleOfTheNext) {
  TARNLOW_REQUIRE_MEDIA(media);
  TARNLOW_REQUIRE_CARD_TOOLS();
  TARNLOW_REQUIRE_X_SESSION();
  TempDir dir;

  // The first card, in its reader before monitoring starts.
  CardImage small(CardImage::Kind::kExfat, unique_label("WS"), dir.path());
  small.insert();
  const std::vector<std::string> fixtures = {"jpeg/gps/ianare__DSCN0010.jpg",
                                             "jpeg/nogps/ianare__Canon_40D.jpg",
                                             "video/exiftool__QuickTime.mov"};
  for (const auto& fixture : fixtures) {
    const auto target = small.point() / "DCIM" / std::filesystem::path(fixture).filename();
    std::filesystem::create_directories(target.parent_path());
    write_file(target, read_file(media / fixture));
  }
  // The second card holds one long clip; it comes in later.
  CardImage large(CardImage::Kind::kExfat, unique_label("WL"), dir.path(), 512);
  large.insert();
  std::string clip(400u << 20, '\0');
  for (std::size_t i = 0; i < clip.size(); i += 4096) clip[i] = static_cast<char>(i >> 12);
  std::filesystem::create_directories(large.point() / "DCIM");
  write_file(large.point() / "DCIM" / "C0001.MOV", clip);
  large.remove();

  const auto small_dest = dir / "small-backup";
  const auto large_dest = dir / "large-backup";
  const auto program = install_window(
      dir.path(),
      {{"report_directory", (dir / "reports").string()},
       {"sound_notifications", false},
       {"target_drives",
        {{small.label(), {small_dest.string()}}, {large.label(), {large_dest.string()}}}}});
  const auto settings_file = dir / "install" / "settings.json";

  testing::XSession desktop;
  use_display(desktop);
  ConsoleProcess app(program, dir / "work");
  // The main window, and where a colour shows in it. While the window is
  // being mapped and maximised it may not be ready to be read yet.
  std::string window;
  const auto find_colour = [&](std::uint32_t colour) -> std::optional<testing::Screenshot::Box> {
    window = desktop.wait_for_window("^Tarnlow v1\\.3\\.2$", 2s);
    if (window.empty()) return std::nullopt;
    try {
      return desktop.grab(window).find(colour);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };

  // "Start Monitoring" is the green button; a click turns it red.
  std::optional<testing::Screenshot::Box> start;
  ASSERT_TRUE(
      wait_until([&] { return (start = find_colour(kStartGreen)).has_value(); }, 60s, 200ms))
      << "no Start Monitoring button on the screen";
  desktop.xdotool({"mousemove", "--window", window, std::to_string(start->centre_x()),
                   std::to_string(start->centre_y()), "click", "1"});
  ASSERT_TRUE(app.wait_for_log("Starting monitoring service...", 20s)) << app.log();
  EXPECT_TRUE(wait_until([&] { return find_colour(kStopRed).has_value(); }, 10s, 200ms))
      << "the button shows Stop Monitoring";

  ASSERT_TRUE(app.wait_for_log("Successfully ejected drive: " + small.point().string(), 180s))
      << app.log();
  EXPECT_FALSE(testing::is_mounted(small.point()));
  for (const auto& fixture : fixtures) {
    const std::string name = std::filesystem::path(fixture).filename().string();
    bool found = false;
    for (const auto& file : files_under(small_dest)) {
      if (file.filename() == name) {
        found = true;
        EXPECT_EQ(read_file(file), read_file(media / fixture)) << file;
      }
    }
    EXPECT_TRUE(found) << name;
  }
  nlohmann::json record;
  EXPECT_TRUE(wait_until(
      [&] { return !(record = stored_record(settings_file, small.label())).is_null(); }, 20s))
      << read_file(settings_file);
  if (!record.is_null()) {
    EXPECT_EQ(record["files"], 3);
    EXPECT_EQ(record["verification"], "PASSED");
    EXPECT_NE(record["last_synced"], "Never");
  }

  // The second card: the window is closed once its clip is being copied.
  // The card brought the same window forward; it was not made anew.
  EXPECT_EQ(desktop.wait_for_window("^Tarnlow v1\\.3\\.2$", 10s), window);
  large.insert();
  ASSERT_TRUE(wait_until([&] { return holds_temporary_copy(large_dest); }, 180s, 2ms)) << app.log();
  const auto closing = std::chrono::steady_clock::now();
  // Alt+F4 as a person presses it: the window manager asks the window to
  // close.
  desktop.xdotool({"windowactivate", "--sync", window, "key", "alt+F4"});
  const int code = app.wait_exit(30s);
  const auto took = std::chrono::steady_clock::now() - closing;
  RecordProperty(
      "close_ms",
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_EQ(code, 0) << read_file(dir / "work" / "console.txt");
  EXPECT_LT(took, 3s) << "the window closes within about two seconds";

  const std::string log = app.log();
  EXPECT_THAT(log, HasSubstr("Closing: monitoring stops at once; a copy under way is cancelled."));
  EXPECT_THAT(log, HasSubstr("Interrupted processing " + large.label()));
  // No partial clip under a real name, and no temporary copy left behind.
  EXPECT_THAT(files_under(large_dest), ::testing::IsEmpty());
  EXPECT_THAT(log, ::testing::Not(HasSubstr("[ERROR]")));
}

// A first start without drives: the drive dialog opens by itself; a person
// types the card's name and a destination (quotes and all), saves,
// dismisses the two confirmations; then the card arrives while monitoring
// and is copied there.
TEST(WindowSettings, ADriveAddedInTheDialogHasItsCardIngested) {
  TARNLOW_REQUIRE_MEDIA(media);
  TARNLOW_REQUIRE_CARD_TOOLS();
  TARNLOW_REQUIRE_X_SESSION();
  TempDir dir;
  CardImage card(CardImage::Kind::kExfat, unique_label("WD"), dir.path());
  // Typed by xdotool: quotes, spaces and a dash. (A letter outside the
  // keyboard map is typed by remapping a key on the fly, which races with
  // the program reading the new map; the dialog's own tests cover such
  // names.)
  const auto destination = dir / "Ana's \"backup\" -1";
  // No drive yet; monitoring starts by itself a second after the window.
  const auto program = install_window(dir.path(), {{"report_directory", (dir / "reports").string()},
                                                   {"sound_notifications", false},
                                                   {"run_on_startup", true}});
  const auto settings_file = dir / "install" / "settings.json";
  testing::XSession desktop;
  use_display(desktop);
  ConsoleProcess app(program, dir / "work");

  const std::string dialog = desktop.wait_for_window("^Configure New Drive$", 60s);
  ASSERT_FALSE(dialog.empty()) << "the drive dialog did not open by itself";
  desktop.xdotool({"windowactivate", "--sync", dialog});
  // The name field has the focus; Tab passes "Browse..." to the first
  // destination field; Return saves.
  desktop.xdotool({"type", "--delay", "20", card.label()});
  desktop.xdotool({"key", "Tab", "Tab"});
  desktop.xdotool({"type", "--delay", "20", destination.string()});
  desktop.xdotool({"key", "Return"});
  for (const char* title : {"^Saved$", "^Success$"}) {
    const std::string box = desktop.wait_for_window(title, 20s);
    ASSERT_FALSE(box.empty()) << title << "\n" << app.log();
    desktop.xdotool({"windowactivate", "--sync", box, "key", "Return"});
  }
  nlohmann::json drives;
  ASSERT_TRUE(wait_until(
      [&] {
        try {
          drives = nlohmann::json::parse(read_file(settings_file))["target_drives"];
        } catch (const std::exception&) {
          return false;
        }
        return drives.contains(card.label());
      },
      20s))
      << read_file(settings_file);
  EXPECT_EQ(drives[card.label()], nlohmann::json::array({destination.string()}));

  card.insert();
  const auto photo = card.point() / "DCIM" / "IMG_0001.JPG";
  std::filesystem::create_directories(photo.parent_path());
  write_file(photo, read_file(media / "jpeg/gps/ianare__DSCN0010.jpg"));
  ASSERT_TRUE(app.wait_for_log("Successfully ejected drive: " + card.point().string(), 180s))
      << app.log();
  std::vector<std::filesystem::path> copied = files_under(destination);
  ASSERT_EQ(copied.size(), 1u) << app.log();
  EXPECT_EQ(copied[0].filename(), "IMG_0001.JPG");
  EXPECT_EQ(read_file(copied[0]), read_file(media / "jpeg/gps/ianare__DSCN0010.jpg"));
}

// A settings file that fails to load (a trailing comma, here) is the
// user's configuration all the same: the window starts with the defaults,
// the first-run dialog opens and is cancelled, the palette is laid, and
// neither the start nor the close writes a byte of it.
TEST(WindowSafety, ABrokenSettingsFileIsLeftAsItIsByTheStartAndTheClose) {
  TARNLOW_REQUIRE_X_SESSION();
  TempDir dir;
  const auto program = install_window(dir.path(), {});
  const auto settings_file = dir / "install" / "settings.json";
  const std::string broken =
      "{\n    \"target_drives\": {\"EOS_DIGITAL\": [\"/backup/a\", \"/backup/b\"]},\n"
      "    \"theme\": \"light\",\n    \"drive_metadata\": {\"EOS_DIGITAL\": {\"files\": 812}},\n}";
  write_file(settings_file, broken);
  testing::XSession desktop;
  use_display(desktop);
  ConsoleProcess app(program, dir / "work");
  const std::string dialog = desktop.wait_for_window("^Configure New Drive$", 60s);
  ASSERT_FALSE(dialog.empty()) << app.log();
  desktop.xdotool({"windowactivate", "--sync", dialog, "key", "Escape"});
  ASSERT_TRUE(app.wait_for_log("Failed to load settings: ", 10s)) << app.log();
  // Time: past every start-up timer (the last runs 2 s after the start),
  // none of which may write the file.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(read_file(settings_file), broken);
  const std::string window = desktop.wait_for_window("^Tarnlow v1\\.3\\.2$", 10s);
  ASSERT_FALSE(window.empty());
  desktop.save_screen((dir / "broken-settings.png").string());
  desktop.xdotool({"windowactivate", "--sync", window, "key", "alt+F4"});
  EXPECT_EQ(app.wait_exit(30s), 0) << read_file(dir / "work" / "console.txt");
  EXPECT_EQ(read_file(settings_file), broken);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "install")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ::testing::ElementsAre("settings.json", "settings.json.lock", "tarnlow"));
}

// A second start of the window on the same settings: it says so, brings
// the running window to the front and ends; one window stays, and the
// settings file is as the first left it.
TEST(WindowSafety, ASecondStartBringsTheFirstWindowForwardAndEnds) {
  TARNLOW_REQUIRE_X_SESSION();
  TempDir dir;
  const auto program =
      install_window(dir.path(), {{"report_directory", (dir / "reports").string()},
                                  {"auto_update_check", false},
                                  {"target_drives", {{"CARD", {(dir / "backup").string()}}}}});
  testing::XSession desktop;
  use_display(desktop);
  ConsoleProcess first(program, dir / "work");
  const std::string window = desktop.wait_for_window("^Tarnlow v1\\.3\\.2$", 60s);
  ASSERT_FALSE(window.empty()) << first.log();
  // Something else in front of it.
  const auto other_work = dir / "other";
  std::filesystem::create_directories(other_work);
  desktop.xdotool({"windowminimize", "--sync", window});
  const std::string settings_before = read_file(dir / "install" / "settings.json");

  const auto started = std::chrono::steady_clock::now();
  {
    ConsoleProcess second(program, other_work);
    EXPECT_EQ(second.wait_exit(30s), 0);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_THAT(read_file(other_work / "console.txt"),
              HasSubstr("Tarnlow is already running with the settings file " +
                        (dir / "install" / "settings.json").string() +
                        ". Its window was brought to the front.\n"));
  EXPECT_FALSE(std::filesystem::exists(other_work / "logs")) << "the second start logged";
  EXPECT_TRUE(wait_until(
      [&] {
        try {
          return desktop.xdotool({"getactivewindow"}).find(window) != std::string::npos;
        } catch (const std::exception&) {
          return false;
        }
      },
      10s, 100ms))
      << "the first window is not in front";
  std::string windows;
  try {
    windows = desktop.xdotool({"search", "--onlyvisible", "--name", "^Tarnlow v1\\.3\\.2$"});
  } catch (const std::exception&) {
  }
  EXPECT_EQ(std::count(windows.begin(), windows.end(), '\n'), 1) << windows;
  EXPECT_EQ(read_file(dir / "install" / "settings.json"), settings_before);
  // The keys go where the keyboard's focus is: after the window came back
  // from the task bar, that can follow its activation by a moment.
  const auto focused = [&] {
    try {
      return desktop.xdotool({"getwindowfocus"}).find(window) != std::string::npos;
    } catch (const std::exception&) {
      return false;
    }
  };
  desktop.xdotool({"windowactivate", "--sync", window});
  EXPECT_TRUE(wait_until(focused, 10s, 100ms)) << "the first window never took the keyboard";
  desktop.xdotool({"key", "alt+F4"});
  int exit_code = first.wait_exit(15s);
  if (exit_code == -1) {
    // Under a loaded desktop the window manager has let a first Alt+F4 go
    // by (seen on two cores); a person presses it again. Said, not hidden.
    std::fprintf(stderr, "no end after the first Alt+F4 (focus on %s); pressed again\n",
                 desktop.xdotool({"getwindowfocus"}).c_str());
    desktop.xdotool({"windowactivate", "--sync", window, "key", "alt+F4"});
    exit_code = first.wait_exit(30s);
  }
  EXPECT_EQ(exit_code, 0) << first.log();
}

// A card one of whose two destinations fails (its folder cannot be made):
// its row is red with "Error", the record says FAILED and counts only the
// files that reached every destination, and the card stays in its reader
// although Auto-Eject is on.
TEST(WindowSafety, ACardWithAFailingDestinationIsRedAndStaysInItsReader) {
  TARNLOW_REQUIRE_MEDIA(media);
  TARNLOW_REQUIRE_CARD_TOOLS();
  TARNLOW_REQUIRE_X_SESSION();
  TempDir dir;
  CardImage card(CardImage::Kind::kExfat, unique_label("WF"), dir.path());
  card.insert();
  const auto photo = card.point() / "DCIM" / "IMG_0001.JPG";
  std::filesystem::create_directories(photo.parent_path());
  write_file(photo, read_file(media / "jpeg/gps/ianare__DSCN0010.jpg"));
  write_file(dir / "blocked", "a file where a folder should be");
  const auto good = dir / "good";
  const auto failing = dir / "blocked" / "backup";
  const auto program = install_window(
      dir.path(), {{"report_directory", (dir / "reports").string()},
                   {"sound_notifications", false},
                   {"auto_update_check", false},
                   {"run_on_startup", true},
                   {"theme", "light"},
                   {"target_drives", {{card.label(), {good.string(), failing.string()}}}}});
  const auto settings_file = dir / "install" / "settings.json";
  testing::XSession desktop;
  use_display(desktop);
  ConsoleProcess app(program, dir / "work");
  ASSERT_TRUE(
      app.wait_for_log(card.label() + " was not ejected: 1 of its 2 destinations failed.", 180s))
      << app.log();
  EXPECT_THAT(app.log(), ::testing::Not(HasSubstr("Successfully ejected drive")));
  EXPECT_TRUE(testing::is_mounted(card.point()));
  EXPECT_EQ(files_under(good).size(), 1u);
  nlohmann::json record;
  EXPECT_TRUE(wait_until(
      [&] { return !(record = stored_record(settings_file, card.label())).is_null(); }, 20s))
      << read_file(settings_file);
  if (!record.is_null()) {
    EXPECT_EQ(record["files"], 0);  // it reached one of the two
    EXPECT_EQ(record["verification"], "FAILED");
    EXPECT_EQ(record["last_synced"], "Never");
  }

  // The row on the Settings page: the light palette's red tag.
  const std::string window = desktop.wait_for_window("^Tarnlow v1\\.3\\.2$", 10s);
  ASSERT_FALSE(window.empty());
  const std::uint32_t red_tag = 0xF8D7DA;
  // What the window shows now; none while it cannot be read.
  const auto grab = [&]() -> std::optional<testing::Screenshot> {
    try {
      return desktop.grab(window);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  bool red = false;
  std::optional<testing::Screenshot> before = grab();
  desktop.xdotool({"windowactivate", "--sync", window, "key", "ctrl+shift+Tab"});
  for (int scroll = 0; scroll < 20 && !red; ++scroll) {
    // Until the row shows, or the page is drawn anew after the tab change
    // or the scroll.
    std::optional<testing::Screenshot> now;
    wait_until(
        [&] {
          now = grab();
          if (!now) return false;
          red = now->find(red_tag).has_value();
          return red || !before || now->rgb != before->rgb;
        },
        2s, 20ms);
    before = std::move(now);
    if (!red) desktop.xdotool({"mousemove", "--window", window, "20", "300", "click", "5"});
  }
  desktop.save_screen((dir / "failed-card.png").string());
  if (const char* keep = std::getenv("TARNLOW_KEEP_SCREENSHOTS")) {
    std::filesystem::copy_file(dir / "failed-card.png",
                               std::filesystem::path(keep) / "failed-card.png",
                               std::filesystem::copy_options::overwrite_existing);
  }
  EXPECT_TRUE(red) << "no red row on the Settings page";
  desktop.xdotool({"windowactivate", "--sync", window, "key", "alt+F4"});
  EXPECT_EQ(app.wait_exit(30s), 0);
}

}  // namespace
}  // namespace tarnlow
