// The Linux login item: the autostart entry's Exec line for any path, and
// what enabling and disabling do to the file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/platform_utils.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace tarnlow::platform {
namespace {

using tarnlow::testing::read_file;
using tarnlow::testing::TempDir;

// Returns the Exec line without its newline. The search includes the newline before "Exec=", so a
// key that merely ends in those letters does not match, but the line must exist and not be the
// first. In "A\nExec=x\nB" at is 1 and the next newline is at 8, so 8 - 1 - 1 = 6 characters are
// taken.
std::string exec_line(const std::string& entry) {
  const auto at = entry.find("\nExec=");
  return entry.substr(at + 1, entry.find('\n', at + 1) - at - 1);
}

TEST(AutostartEntry, ExecQuotesEveryPathByTheDesktopEntryRules) {
  struct Case {
    std::string path;
    std::string exec;
  };
  // One backslash in a path becomes four: quoting makes it two, and the value's escape doubles
  // both. Spaces, semicolons, single quotes and letters outside ASCII need only the surrounding
  // double quotes.
  const Case cases[] = {
      {"/usr/bin/tarnlow", R"(Exec="/usr/bin/tarnlow")"},
      {"/opt/My Apps/tarnlow", R"(Exec="/opt/My Apps/tarnlow")"},
      // `"`, "`", "$" and "\" take a backslash, which the value's own escape
      // doubles; "%" is doubled (field codes).
      {R"(/a"b/t)", R"(Exec="/a\\"b/t")"},
      {"/a`b/$HOME/t", R"(Exec="/a\\`b/\\$HOME/t")"},
      {R"(/a\b/t)", R"(Exec="/a\\\\b/t")"},
      {"/100%/%f/t", R"(Exec="/100%%/%%f/t")"},
      {"/home/zoë/-dash/t", R"(Exec="/home/zoë/-dash/t")"},
      {"/a;b'c/t", R"(Exec="/a;b'c/t")"},
  };
  for (const Case& c : cases) EXPECT_EQ(exec_line(autostart_entry(c.path)), c.exec) << c.path;
}

TEST(AutostartEntry, TheEntryIsValidForDesktopFileValidate) {
  // "command -v" prints nothing for a tool that is not found, and the reason is then handed to the
  // macro; otherwise it gets an empty string.
  TARNLOW_REQUIRE_AVAILABLE(
      testing::run_program({"sh", "-c", "command -v desktop-file-validate"}).empty()
          ? "desktop-file-validate is not installed"
          : "");
  TempDir dir;
  const auto file = dir / "tarnlow.desktop";
  // One path with a space, double quotes, "$", a backslash and "%", so the validator judges all
  // the escapes together.
  testing::write_file(file, autostart_entry(R"(/opt/a "b" $c\d 100%/tarnlow)"));
  int status = -1;
  const std::string said =
      testing::run_program({"desktop-file-validate", file.string()}, &status, true);
  EXPECT_EQ(status, 0) << said;
  EXPECT_THAT(said, ::testing::Not(::testing::HasSubstr("error")));
}

TEST(ManageStartup, EnableWritesTheEntryDisableRemovesOnlyIt) {
  TempDir config;
  // The variable belongs to the whole process. It points to a temporary folder during the test,
  // which keeps the user's own autostart entries out of it, and is put back at the end.
  const char* previous = std::getenv("XDG_CONFIG_HOME");
  // Copied at once, because setenv may invalidate the text that getenv returned.
  const std::string kept = previous != nullptr ? previous : "";
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  const auto folder = config / "autostart";

  // A missing path and an empty one are both refused, and neither leaves an entry behind.
  EXPECT_EQ(manage_startup(true, std::nullopt).message, "No executable path provided");
  EXPECT_FALSE(manage_startup(true, std::string()).success);
  EXPECT_FALSE(std::filesystem::exists(folder / "tarnlow.desktop"));

  std::filesystem::create_directories(folder);
  // A neighbour in the same folder, which disabling must leave alone.
  testing::write_file(folder / "other.desktop", "[Desktop Entry]\n");
  const StartupResult added = manage_startup(true, "/opt/t/tarnlow");
  EXPECT_TRUE(added.success);
  EXPECT_EQ(added.message, "Added to startup (autostart entry created)");
  EXPECT_EQ(read_file(folder / "tarnlow.desktop"), autostart_entry("/opt/t/tarnlow"));
  // An old entry is replaced.
  EXPECT_TRUE(manage_startup(true, "/usr/bin/tarnlow").success);
  EXPECT_EQ(read_file(folder / "tarnlow.desktop"), autostart_entry("/usr/bin/tarnlow"));

  const StartupResult removed = manage_startup(false, std::nullopt);
  EXPECT_TRUE(removed.success);
  EXPECT_EQ(removed.message, "Removed from startup");
  EXPECT_FALSE(std::filesystem::exists(folder / "tarnlow.desktop"));
  EXPECT_TRUE(std::filesystem::exists(folder / "other.desktop"));
  // Disabling twice is still a success; only the message tells that there was nothing to remove.
  const StartupResult again = manage_startup(false, std::nullopt);
  EXPECT_TRUE(again.success);
  EXPECT_EQ(again.message, "Startup not active");

  // A variable that was unset has to be unset again, not set to an empty string. kept is empty in
  // both cases, so previous decides.
  if (previous != nullptr) {
    ::setenv("XDG_CONFIG_HOME", kept.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
}  // namespace tarnlow::platform
