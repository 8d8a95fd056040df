// The login items of macOS and Windows, built and checked here: the
// LaunchAgent property list read back by a real plist parser, the files
// each system keeps, and the PowerShell call through a stand-in runner.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/login_item_logic.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace tarnlow::platform {
namespace {

using tarnlow::testing::read_file;
using tarnlow::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The plist's ProgramArguments and Label as Python's plistlib reads them.
std::string read_back(const std::filesystem::path& plist) {
  // Starts as a failure, so only a run that reports 0 counts as parsed.
  int status = -1;
  // With -c, sys.argv[1] is the plist path. The values are joined with "|", which none of the
  // tested paths contains.
  const std::string out = testing::run_program(
      {"python3", "-c",
       "import plistlib,sys\n"
       "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
       "sys.stdout.write(d['Label'] + '|' + '|'.join(d['ProgramArguments']) + '|' + "
       "str(d['RunAtLoad']) + '|' + d['StandardOutPath'] + '|' + d['StandardErrorPath'])",
       plist.string()},
      &status, true);
  // The parser's complaint is returned as the value, so a failed comparison prints it.
  return status == 0 ? out : "parse failed: " + out;
}

TEST(LaunchAgent, APathWithXmlSpecialCharactersRoundTripsThroughAPlistParser) {
  TempDir dir;
  const std::vector<std::string> paths = {
      "/Applications/Tarnlow.app/Contents/MacOS/Tarnlow",
      "/Users/a&b/<Apps>/'quoted' \"double\"/Tarnlow",
      "/Users/zoë/Programme (x86)/Tarnlow",
  };
  // The expected text holds the path as it was given: "&" and "<" must be escaped in the XML and
  // come back unchanged from the parser. "True" is how Python prints the plist's true value.
  for (const auto& path : paths) {
    testing::write_file(dir / "agent.plist", launch_agent_plist(path));
    EXPECT_EQ(read_back(dir / "agent.plist"),
              "com.orvane.tarnlow|" + path +
                  "|True|/tmp/com.orvane.tarnlow.out|/tmp/com.orvane.tarnlow.err")
        << path;
  }
  // The parser ignores indentation and the final newline, so the exact layout is checked on the
  // text itself.
  const std::string text = launch_agent_plist("/x");
  EXPECT_THAT(text,
              StartsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC"));
  EXPECT_THAT(text, HasSubstr("\n    <key>ProgramArguments</key>\n    <array>\n        "
                              "<string>/x</string>\n    </array>\n"));
  EXPECT_EQ(text.back(), '\n');
}

TEST(LaunchAgent, EnableWritesTheAgentDisableRemovesItAndFailuresSaySo) {
  TempDir home;
  // The home folder is passed in, so the agents of the user running the test are not touched.
  const auto agent = home / "Library" / "LaunchAgents" / kLaunchAgentName;
  EXPECT_EQ(mac_manage_startup(true, std::nullopt, home.path()).message,
            "No executable path provided");
  const StartupResult added = mac_manage_startup(true, "/Apps/T&T", home.path());
  EXPECT_TRUE(added.success);
  EXPECT_EQ(added.message, "Added to startup (Launch Agent created)");
  // The "&" makes this file differ from one written with the raw path.
  EXPECT_EQ(read_file(agent), launch_agent_plist("/Apps/T&T"));
  EXPECT_TRUE(mac_manage_startup(true, "/Apps/New", home.path()).success);  // replaced
  EXPECT_EQ(read_file(agent), launch_agent_plist("/Apps/New"));
  EXPECT_EQ(mac_manage_startup(false, std::nullopt, home.path()).message, "Removed from startup");
  EXPECT_FALSE(std::filesystem::exists(agent));
  const StartupResult again = mac_manage_startup(false, std::nullopt, home.path());
  EXPECT_TRUE(again.success);
  EXPECT_EQ(again.message, "Startup not active");

  // A file where the LaunchAgents folder should be.
  TempDir blocked;
  // The file takes the name Library, one level above LaunchAgents, so neither folder can be
  // created.
  testing::write_file(blocked / "Library", "a file");
  const StartupResult failed = mac_manage_startup(true, "/Apps/T", blocked.path());
  EXPECT_FALSE(failed.success);
  EXPECT_THAT(failed.message, StartsWith("Failed to create Launch Agent: "));
}

TEST(StartupShortcut, PowerShellGetsEveryPathAsAnEscapedLiteral) {
  TempDir appdata;
  std::vector<std::string> argv;
  int exit_code = 0;
  bool starts = true;
  // Stands in for starting PowerShell. It records the arguments and reports what exit_code and
  // starts say at the time of the call, so the test changes these between calls. Returning false
  // means that the program did not start, and error says why; true with a nonzero code means that
  // it ran and failed.
  const RunTool run = [&](const std::vector<std::string>& called, int* code, std::string* error) {
    argv = called;
    if (!starts) {
      *error = "The system cannot find the file specified.";
      return false;
    }
    *code = exit_code;
    return true;
  };
  // PowerShell takes the curly apostrophe as a quote too, so both kinds must be doubled. "$(calc)"
  // would be run inside double quotes but is plain text inside single ones.
  const std::string program = "C:/Program Files/O'Brien’s $(calc)/Tarnlow.exe";
  const StartupResult added = windows_manage_startup(true, program, appdata.path(), run);
  EXPECT_TRUE(added.success);
  EXPECT_EQ(added.message, "Added to startup");
  // An ASSERT, because argv is indexed up to 4 below.
  ASSERT_EQ(argv.size(), 5u);
  EXPECT_EQ(argv[0], "powershell");
  EXPECT_EQ(argv[3], "-Command");
  const std::string shortcut =
      (appdata / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Startup" / "Tarnlow.lnk")
          .string();
  // The working directory is the program's folder, escaped in the same way as the program itself.
  EXPECT_EQ(argv[4], "$s = (New-Object -ComObject WScript.Shell).CreateShortcut('" + shortcut +
                         "'); $s.TargetPath = 'C:/Program Files/O''Brien’’s $(calc)/Tarnlow.exe'; "
                         "$s.WorkingDirectory = 'C:/Program Files/O''Brien’’s $(calc)'; $s.Save()");

  exit_code = 1;
  EXPECT_EQ(windows_manage_startup(true, program, appdata.path(), run).message,
            "Failed to add to startup: PowerShell ended with exit code 1");
  // exit_code is still 1, but a program that did not start has no exit code, so the message comes
  // from the runner's error text.
  starts = false;
  EXPECT_EQ(windows_manage_startup(true, program, appdata.path(), run).message,
            "Failed to add to startup: The system cannot find the file specified.");
  EXPECT_EQ(windows_manage_startup(true, std::nullopt, appdata.path(), run).message,
            "No executable path provided");
  // Without an application data folder there is nowhere to put the shortcut, and the call fails.
  EXPECT_FALSE(windows_manage_startup(true, program, std::nullopt, run).success);

  EXPECT_EQ(windows_manage_startup(false, std::nullopt, appdata.path(), run).message,
            "Startup not active");
  // The shortcut and its folders are made by hand for the same reason. Disabling looks at the file
  // and never at what it contains.
  std::filesystem::create_directories(std::filesystem::path(shortcut).parent_path());
  testing::write_file(shortcut, "lnk");
  EXPECT_EQ(windows_manage_startup(false, std::nullopt, appdata.path(), run).message,
            "Removed from startup");
  EXPECT_FALSE(std::filesystem::exists(shortcut));
}

}  // namespace
}  // namespace tarnlow::platform
