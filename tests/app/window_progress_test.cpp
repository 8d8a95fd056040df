// The progress panel of the desktop program as a person sees it: a card
// held to a known read rate (the test FUSE card) ingested while the window
// runs on a desktop of the test's own. The screenshot mid-copy is read back
// (OCR): a percentage, the speed within a fifth of the rate, the time
// left; then the result line, the title, and one desktop notification per
// card on a session bus of the test's own. Then a card that fails.
//
// TARNLOW_SCREENSHOT_THEME=dark runs it in the dark palette;
// TARNLOW_KEEP_SCREENSHOTS=FOLDER keeps its screenshots there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/console_process.h"
#include "support/faulty_mount.h"
#include "support/fixtures.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"
#include "support/x_session.h"

namespace tarnlow {
namespace {

using tarnlow::testing::ConsoleProcess;
using tarnlow::testing::FaultyMount;
using tarnlow::testing::TempDir;
using tarnlow::testing::unique_label;
using tarnlow::testing::wait_until;
using tarnlow::testing::write_file;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr std::uint32_t kBarBlue = 0x2196F3;
constexpr double kRate = 8.0 * (1 << 20);  // bytes a second

extern "C" char** environ;

// A small X program of the desktop's, ended with the test.
class OtherWindow {
 public:
  OtherWindow() {
    char* argv[] = {const_cast<char*>("xmessage"), const_cast<char*>("-geometry"),
                    const_cast<char*>("-0-0"), const_cast<char*>("elsewhere"), nullptr};
    if (::posix_spawnp(&pid_, "xmessage", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~OtherWindow() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  OtherWindow(const OtherWindow&) = delete;
  OtherWindow& operator=(const OtherWindow&) = delete;

 private:
  pid_t pid_ = -1;
};

std::string theme() {
  const char* asked = std::getenv("TARNLOW_SCREENSHOT_THEME");
  return asked != nullptr && std::string(asked) == "dark" ? "dark" : "light";
}

void keep(const testing::XSession& desktop, const std::string& name) {
  if (const char* folder = std::getenv("TARNLOW_KEEP_SCREENSHOTS")) {
    desktop.save_screen((std::filesystem::path(folder) / (name + "-" + theme() + ".png")).string());
  }
}

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// The window's title now.
std::string title(const testing::XSession& desktop, const std::string& window) {
  try {
    std::string name = desktop.xdotool({"getwindowname", window});
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
  } catch (const std::exception&) {
    return {};
  }
}

// The panel's text: from its first line (above the bar) to the last
// destination's, read off the window.
std::string panel_text(const testing::XSession& desktop, const std::string& window,
                       const testing::Screenshot::Box& bar, int width) {
  return desktop.read_text(window, {0, std::max(0, bar.top - 34), width - 1, bar.top + 96});
}

TEST(WindowProgress, ACardHeldToAKnownRateShowsItsSpeedTimeLeftAndResult) {
  TARNLOW_REQUIRE_FUSE();
  TARNLOW_REQUIRE_X_SESSION();
  TARNLOW_REQUIRE_AVAILABLE(testing::XSession::ocr_unavailable());
  TARNLOW_REQUIRE_SESSION_BUS();
  TempDir dir;
  const std::string label = unique_label("PR");
  const std::string failing_label = unique_label("PF");
  const auto backing = dir / "card";
  std::filesystem::create_directories(backing / "DCIM" / "100CANON");
  std::filesystem::create_directories(dir / "failing" / "DCIM");
  for (unsigned i = 1; i <= 4; ++i) {
    write_file(backing / "DCIM" / "100CANON" / ("MVI_000" + std::to_string(i) + ".MOV"),
               random_bytes(12u << 20, i));
  }
  const auto failing_backing = dir / "failing";
  write_file(failing_backing / "DCIM" / "MVI_0001.MOV", random_bytes(8u << 20, 9));
  write_file(dir / "blocked", "a file where a folder should be");

  std::filesystem::create_directories(dir / "install");
  std::filesystem::create_directories(dir / "work");
  const auto program = dir / "install" / "tarnlow";
  std::filesystem::copy_file(TARNLOW_WINDOW_EXE, program);
  const nlohmann::ordered_json settings = {
      {"report_directory", (dir / "reports").string()},
      {"sound_notifications", false},
      {"auto_update_check", false},
      {"run_on_startup", true},
      {"theme", theme()},
      {"target_drives",
       {{label, {(dir / "backup" / "Photos").string(), (dir / "archive" / "Photos").string()}},
        {failing_label,
         {(dir / "backup" / "Photos").string(), (dir / "blocked" / "x").string()}}}}};
  write_file(dir / "install" / "settings.json", settings.dump(4));

  testing::XSession desktop;
  testing::NotificationBus bus(TARNLOW_NOTIFICATION_SERVICE, dir / "notifications.txt");
  testing::use_display(desktop);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  ConsoleProcess app(program, dir / "work");
  const std::string window = desktop.wait_for_window("^Tarnlow v1\\.3\\.2$", 60s);
  ASSERT_FALSE(window.empty()) << app.log();
  ASSERT_TRUE(app.wait_for_log("Tarnlow started. Waiting for drives...", 30s)) << app.log();

  // Another window to turn to while the card is copied: the card brings
  // Tarnlow's forward, and the notification is for when it is not.
  OtherWindow elsewhere;
  const std::string elsewhere_window = desktop.wait_for_window("^xmessage$", 10s);
  ASSERT_FALSE(elsewhere_window.empty());

  const std::filesystem::path point = std::filesystem::path("/media/root") / label;
  auto card = std::make_unique<FaultyMount>(TARNLOW_FAULTY_FS, backing, point, kRate);
  ASSERT_TRUE(app.wait_for_log("Copying: MVI_", 60s)) << app.log();
  desktop.xdotool({"windowactivate", "--sync", elsewhere_window});

  // Mid-copy, once the panel tells a speed and the time left: the meter
  // tells them only over a second of samples at least.
  const std::regex speed_shown(R"((\d+(?:\.\d)?) ?MB/s)");
  const std::regex time_left_shown(R"(\d+ ?s left)");
  std::optional<testing::Screenshot::Box> bar;
  std::string copying;
  wait_until(
      [&] {
        const testing::Screenshot shot = desktop.grab(window);
        bar = shot.find(kBarBlue);
        if (!bar) return false;
        copying = panel_text(desktop, window, *bar, shot.width);
        return std::regex_search(copying, speed_shown) &&
               std::regex_search(copying, time_left_shown);
      },
      30s, 100ms);
  ASSERT_TRUE(bar.has_value()) << "no progress bar";
  const std::string copying_title = title(desktop, window);
  keep(desktop, "progress-copying");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(copying, match, speed_shown)) << copying;
  const double speed = std::stod(match[1]) * (1 << 20);
  EXPECT_NEAR(speed, kRate, 0.2 * kRate) << copying;
  EXPECT_TRUE(std::regex_search(copying, std::regex(R"(\d+%)"))) << copying;
  EXPECT_TRUE(std::regex_search(copying, time_left_shown)) << copying;
  EXPECT_TRUE(std::regex_match(copying_title, std::regex(R"(\d+% \xE2\x80\x94 Tarnlow v1\.3\.2)")))
      << copying_title;

  ASSERT_TRUE(app.wait_for_log("Successfully ejected drive: " + point.string(), 120s)) << app.log();
  EXPECT_TRUE(wait_until([&] { return title(desktop, window) == "Tarnlow v1.3.2"; }, 10s));
  card.reset();
  const testing::Screenshot after = desktop.grab(window);
  // The result line, once the window has drawn it.
  const auto result_text = [&](const std::string& last_words) {
    std::string text;
    wait_until(
        [&] {
          text = desktop.read_text(window, {0, 150, after.width - 1, 360});
          return text.find(last_words) != std::string::npos;
        },
        10s, 100ms);
    return text;
  };
  const std::string done = result_text("Card ejected.");
  keep(desktop, "progress-done");
  EXPECT_THAT(done, HasSubstr("4 files")) << done;
  EXPECT_THAT(done, HasSubstr("verified to 2 destinations")) << done;
  EXPECT_THAT(done, HasSubstr("Card ejected.")) << done;
  // Whether the card may be formatted, under its result.
  EXPECT_THAT(done, HasSubstr("is safe to format")) << done;

  // A card one of whose destinations cannot be used: red, not ejected.
  FaultyMount failing(TARNLOW_FAULTY_FS, failing_backing,
                      std::filesystem::path("/media/root") / failing_label, kRate);
  ASSERT_TRUE(app.wait_for_log("Copying: MVI_0001.MOV", 60s, 3)) << app.log();
  desktop.xdotool({"windowactivate", "--sync", elsewhere_window});
  ASSERT_TRUE(app.wait_for_log(failing_label + " was not ejected", 60s)) << app.log();
  const std::string failed = result_text("The card was not ejected.");
  keep(desktop, "progress-failed");
  EXPECT_THAT(failed, HasSubstr("could not be used")) << failed;
  EXPECT_THAT(failed, HasSubstr("The card was not ejected.")) << failed;
  EXPECT_THAT(failed, HasSubstr("is not safe to format")) << failed;

  // One notification for each card, with its label and its outcome.
  EXPECT_TRUE(wait_until([&] { return bus.shown().size() >= 2; }, 10s));
  // Time: a third notification, were one sent, would come within this.
  std::this_thread::sleep_for(300ms);
  const std::vector<std::string> shown = bus.shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_THAT(shown[0], ::testing::StartsWith(label + ": done\t" + label + ": 4 files"));
  EXPECT_THAT(shown[1],
              ::testing::StartsWith(failing_label + ": failed\t" + failing_label + " failed: "));

  // Alt+F4, pressed again while the window stays (as a person would): a
  // window manager under load can miss the activation before the key.
  int status = -1;
  for (int press = 0; press < 3 && status == -1; ++press) {
    try {
      desktop.xdotool({"windowactivate", "--sync", window, "key", "alt+F4"});
    } catch (const std::runtime_error&) {
      // Gone between the presses: its end is waited for below.
    }
    status = app.wait_exit(10s);
  }
  EXPECT_EQ(status, 0);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace tarnlow
