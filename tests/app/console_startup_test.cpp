// The console program's start-up as a user meets it: a copy of the program in
// a folder of its own, started from another working folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/temp_dir.h"

namespace {

using tarnlow::testing::read_file;
using tarnlow::testing::TempDir;
using tarnlow::testing::write_file;
using ::testing::HasSubstr;

// Runs program with working folder cwd and returns its exit status.
int run_in(const std::filesystem::path& program, const std::filesystem::path& cwd) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ConsoleStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(install_);
    std::filesystem::create_directories(work_);
    std::filesystem::copy_file(TARNLOW_CONSOLE_EXE, program_);
  }
  TempDir root_;
  std::filesystem::path install_ = root_ / "install";
  std::filesystem::path work_ = root_ / "work";
  std::filesystem::path program_ = install_ / "tarnlow-console";
  std::filesystem::path settings_ = install_ / "settings.json";
  std::filesystem::path log_ = work_ / "logs" / "tarnlow.log";
};

TEST_F(ConsoleStartup, FirstStartWritesDefaultsBesideTheProgramAndLogsUnderTheWorkingFolder) {
  ASSERT_EQ(run_in(program_, work_), 0);
  const std::string text = read_file(settings_);
  const auto settings = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(settings.size(), 17u);
  EXPECT_EQ(settings.begin().key(), "target_drives");
  EXPECT_EQ(settings["report_directory"], (install_ / "reports").string());
  EXPECT_NE(text.back(), '\n');
  EXPECT_TRUE(std::filesystem::exists(log_));

  ASSERT_EQ(run_in(program_, work_), 0);
  EXPECT_EQ(read_file(settings_), text);
}

TEST_F(ConsoleStartup, ABrokenSettingsFileIsLoggedToTheFileOnEveryStartAndKept) {
  const std::string broken = R"({"theme": "light",)";
  write_file(settings_, broken);
  ASSERT_EQ(run_in(program_, work_), 0);
  ASSERT_EQ(run_in(program_, work_), 0);
  EXPECT_EQ(read_file(settings_), broken);
  const std::string log = read_file(log_);
  const std::string error = "[ERROR] Failed to load settings: [json.exception.parse_error";
  const auto first = log.find(error);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find(error, first + 1), std::string::npos) << "second start must append:\n" << log;
}

}  // namespace
