// The console program as a user meets it: a copy of the program in a folder
// of its own, started from another working folder, stopped by Ctrl-C.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/console_process.h"
#include "support/temp_dir.h"

namespace {

using tarnlow::testing::ConsoleProcess;
using tarnlow::testing::read_file;
using tarnlow::testing::TempDir;
using tarnlow::testing::write_file;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Runs the real program as a child process and judges it by its exit code and by the files it
// leaves. SetUp gives each test a fresh root_ with the program in one folder and an empty working
// folder in another, so a file written to the wrong one of them shows up. start_and_interrupt
// covers one whole run, from start to exit code, and runs_ counts these runs because a later run
// appends to the same log.
class ConsoleStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(install_);
    std::filesystem::create_directories(work_);
    std::filesystem::copy_file(TARNLOW_CONSOLE_EXE, program_);
  }

  // Starts the program, waits for the loop, interrupts it; its exit code.
  int start_and_interrupt(int signal_number = SIGINT) {
    ConsoleProcess console(program_, work_);
    // The log still holds the lines of earlier runs, so run n waits for the n-th occurrence: on
    // the second call runs_ becomes 2, and the first run's line alone no longer ends the wait.
    // EXPECT is used because ASSERT cannot return from a function that has a result.
    EXPECT_TRUE(console.wait_for_log("Monitoring for labels: ", 30s, ++runs_)) << console.log();
    console.signal(signal_number);
    return console.wait_exit(30s);
  }

  // Must stay ahead of the paths below: they are built from it, and members are initialised in the
  // order of their declaration.
  TempDir root_;
  std::filesystem::path install_ = root_ / "install";
  std::filesystem::path work_ = root_ / "work";
  std::filesystem::path program_ = install_ / "tarnlow-console";
  std::filesystem::path settings_ = install_ / "settings.json";
  std::filesystem::path log_ = work_ / "logs" / "tarnlow.log";
  int runs_ = 0;
};

TEST_F(ConsoleStartup, FirstStartWritesDefaultsBesideTheProgramAndLogsUnderTheWorkingFolder) {
  ASSERT_EQ(start_and_interrupt(), 0);
  const std::string text = read_file(settings_);
  const auto settings = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(settings.size(), 23u);
  EXPECT_EQ(settings["media_extensions"].size(), 35u);
  // ordered_json keeps the keys as the file has them; plain json would sort them by name and hide
  // which one was written first.
  EXPECT_EQ(settings.begin().key(), "target_drives");
  EXPECT_EQ(settings["report_directory"], (install_ / "reports").string());
  EXPECT_NE(text.back(), '\n');
  const std::string log = read_file(log_);
  EXPECT_THAT(log, HasSubstr("[INFO] Tarnlow started. Waiting for drives...\n"));
  EXPECT_THAT(log, HasSubstr("[INFO] Monitoring for labels: []\n"));
  EXPECT_THAT(log, HasSubstr("[INFO] Stopping Tarnlow...\n"));

  ASSERT_EQ(start_and_interrupt(SIGTERM), 0);  // as a service manager stops it
  EXPECT_EQ(read_file(settings_), text);
}

TEST_F(ConsoleStartup, ABrokenSettingsFileIsLoggedToTheFileOnEveryStartAndKept) {
  // The text ends after a comma inside the object, so parsing fails at its end.
  const std::string broken = R"({"theme": "light",)";
  write_file(settings_, broken);
  ASSERT_EQ(start_and_interrupt(), 0);
  ASSERT_EQ(start_and_interrupt(), 0);
  EXPECT_EQ(read_file(settings_), broken);
  const std::string log = read_file(log_);
  const std::string error = "[ERROR] Failed to load settings: [json.exception.parse_error";
  const auto first = log.find(error);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find(error, first + 1), std::string::npos) << "second start must append:\n" << log;
}

// One Tarnlow per settings file: a second console program says so and
// exits with status 1, touching nothing; the first goes on.
TEST_F(ConsoleStartup, ASecondStartOnTheSameSettingsExitsWithAClearMessage) {
  ConsoleProcess first(program_, work_);
  ASSERT_TRUE(first.wait_for_log("Monitoring for labels: ", 30s)) << first.log();
  // Taken while the first program runs, so that a write by the second shows as a difference below.
  const std::string settings = read_file(settings_);
  const auto other = root_ / "other";
  std::filesystem::create_directories(other);
  {
    ConsoleProcess second(program_, other);
    EXPECT_EQ(second.wait_exit(30s), 1);
  }
  EXPECT_EQ(read_file(other / "console.txt"), "Tarnlow is already running with the settings file " +
                                                  settings_.string() +
                                                  ". Close it first; this one exits.\n");
  EXPECT_FALSE(std::filesystem::exists(other / "logs"));
  EXPECT_EQ(read_file(settings_), settings);
  first.signal(SIGINT);
  EXPECT_EQ(first.wait_exit(30s), 0);

  // Its working folder has no log yet, so the first occurrence is this run's own line.
  ConsoleProcess again(program_, other);  // the lock went with the first
  EXPECT_TRUE(again.wait_for_log("Monitoring for labels: ", 30s)) << again.log();
  again.signal(SIGINT);
  EXPECT_EQ(again.wait_exit(30s), 0);
}

}  // namespace
