// "tarnlow-console verify FOLDER" given a destination named beyond ASCII, as
// a person types it: the folder found, and the offload record's copies in it
// (kept as UTF-8 texts) checked, not reported missing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/file_io.h"
#include "engine/copy_job.h"
#include "support/expect_ok.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace tarnlow {
namespace {

using tarnlow::testing::kMarch5;
using tarnlow::testing::put_file;
using tarnlow::testing::run_program;
using tarnlow::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

// Ingests a small card inside the test process, then runs the console program on the destination
// as a separate process. The two meet in the offload record under XDG_DATA_HOME, so the variable
// is set before the ingest and cleared after the program has run. Card files, destination folder
// and command line argument all carry names beyond ASCII, and each passes through the conversions
// between UTF-8 text and path.
TEST(ConsoleVerifyNames, ADestinationAndFilesNamedBeyondAsciiAreCheckedAgainstTheRecord) {
  TempDir dir;
  tarnlow::testing::set_env("XDG_DATA_HOME", utf8_text(dir / "data").c_str());
  settings::SettingsManager settings{
      dir / "settings.json",
      settings::default_settings({.macos = false, .home = "/home/test", .base_dir = dir.path()})};
  tarnlow::testing::expect_ok(settings.set("generate_report", false));
  // With no manifests in the destination, the offload record is what the program has to check
  // against.
  tarnlow::testing::expect_ok(settings.set("write_ascmhl", false));
  const std::filesystem::path card = dir / "card";
  put_file(card / "DCIM" / utf8_path("Zoë.JPG"), std::string(5000, 'z'), kMarch5);
  put_file(card / "DCIM" / utf8_path("写真.JPG"), std::string(7000, 'x'), kMarch5);
  const std::filesystem::path dest = dir.path() / utf8_path("dest-写真");
  const auto results = engine::copy_files_to(settings, utf8_text(card), "CARD", {utf8_text(dest)});
  ASSERT_EQ(results.at(0).files_copied, 2);

  // Starts at -1, so a status that was not filled in cannot pass for exit code 0.
  int status = -1;
  const std::string said =
      run_program({TARNLOW_CONSOLE_EXE, "verify", utf8_text(dest)}, &status, true);
  tarnlow::testing::set_env("XDG_DATA_HOME", nullptr);
  EXPECT_EQ(status, 0) << said;
  EXPECT_THAT(said, HasSubstr("2 of 2 files match their history in " + utf8_text(dest) + "."));
  EXPECT_THAT(said, Not(HasSubstr("MISSING")));
}

}  // namespace
}  // namespace tarnlow
