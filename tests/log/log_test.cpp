/*
 * Checks logging from the logger calls to what arrives in the console, the log file, added outputs
 * and the activity queue. The formatter is tested alone with fixed times and zones; the pipeline
 * tests capture stderr, call init_logging on a temporary folder, log through root(), engine() or
 * platform(), and read the file back. The loggers share state across the process, so the fixture
 * resets it around each test. Records may come before init_logging, which then writes them out.
 * Comparisons cut off the time stamp, except where order in time is the point.
 */
#include "log/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "log/activity_log.h"
#include "log/log_format.h"
#include "support/fixtures.h"
#include "support/matchers.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

namespace tarnlow::log {
namespace {

using tarnlow::testing::read_file;
using tarnlow::testing::ScopedTimeZone;
using tarnlow::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The comma before the milliseconds and the four level names are part of the format. A dot does
// not match a line break, so this fits one physical line and not a whole multi-line record.
const std::regex kFullLine(
    R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[(DEBUG|INFO|WARNING|ERROR)\] .*$)");

// A record's line end: Windows tools expect CR LF in a log file.
#ifdef _WIN32
constexpr std::string_view kEol = "\r\n";
#else
constexpr std::string_view kEol = "\n";
#endif

// A final line end adds no empty entry, but a record with a line break inside becomes two entries.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
#ifdef _WIN32
    if (line.ends_with('\r')) line.pop_back();
#endif
    lines.push_back(line);
  }
  return lines;
}

// The message part of full lines, for comparisons that ignore the time.
std::vector<std::string> without_times(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  // The stamp takes 23 characters and a space follows, so the message part starts at 24. Shorter
  // lines, such as the tail of a multi-line record, pass unchanged.
  for (const auto& line : lines) out.push_back(line.size() > 24 ? line.substr(24) : line);
  return out;
}

// Zones are in POSIX form, where the sign counts westward: UTC-2 is two hours ahead of UTC, so
// 14:02:11 becomes 16:02:11, and UTC+5 is five hours behind, which moves the first moments of 2024
// back to 19:00 on 31 December 2023.
struct FormatCase {
  const char* tz;
  long long epoch_ms;
  spdlog::level::level_enum level;
  LineFormatter::Style style;
  const char* message;
  std::string expected;
};

TEST(LineFormatter, FormatsLocalTimeMillisecondsAndOurLevelNames) {
  // Milliseconds are padded to three digits (005) and do not round the second up (11,999). An
  // activity line has no date, milliseconds, level or line end.
  const FormatCase cases[] = {
      {"UTC0", 1714744931532, spdlog::level::info, LineFormatter::Style::kFull, "hello",
       std::string("2024-05-03 14:02:11,532 [INFO] hello") + std::string(kEol)},
      {"UTC-2", 1714744931532, spdlog::level::warn, LineFormatter::Style::kFull, "x",
       std::string("2024-05-03 16:02:11,532 [WARNING] x") + std::string(kEol)},
      {"UTC+5", 1704067200005, spdlog::level::err, LineFormatter::Style::kFull, "a\nb",
       std::string("2023-12-31 19:00:00,005 [ERROR] a\nb") + std::string(kEol)},
      {"UTC0", 1714744931999, spdlog::level::debug, LineFormatter::Style::kFull, "",
       std::string("2024-05-03 14:02:11,999 [DEBUG] ") + std::string(kEol)},
      {"UTC-2", 1714744931532, spdlog::level::info, LineFormatter::Style::kActivity, "Copying",
       "16:02:11: Copying"},
  };
  for (const auto& c : cases) {
    // Holds the zone for one case; the formatting has to happen while it lives.
    ScopedTimeZone tz(c.tz);
    const spdlog::log_clock::time_point when{std::chrono::milliseconds(c.epoch_ms)};
    // The logger name is passed in, yet no expected text contains it.
    const spdlog::details::log_msg msg(when, {}, "tarnlow.engine", c.level, c.message);
    spdlog::memory_buf_t out;
    LineFormatter(c.style).format(msg, out);
    EXPECT_EQ(std::string(out.data(), out.size()), c.expected) << c.tz << " " << c.message;
  }
}

// Reset on both sides, so neither records held from earlier code nor outputs left by a test reach
// the next one.
class LogPipeline : public ::testing::Test {
 protected:
  void SetUp() override { reset_for_tests(); }
  void TearDown() override { reset_for_tests(); }
  TempDir dir_;
};

TEST_F(LogPipeline, ConsoleAndFileGetTheSameLinesWithoutDebugOrLoggerNames) {
  ::testing::internal::CaptureStderr();
  const LogSetup setup = init_logging(dir_ / "logs");
  root().info("Settings saved");
  engine().debug("Scanning drive /media/x... Label found: 'X'");
  engine().info("Drive detected: {} [{}]", "/media/root/EOS", "EOS");
  platform().warn("Update check failed");
  engine().error("Checksum mismatch for {}", "a.jpg");
  platform().info("two\nlines");
  const std::string console = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(setup.file_opened) << setup.error;
  EXPECT_EQ(setup.log_file, dir_ / "logs" / "tarnlow.log");
  const auto file_lines = split_lines(read_file(setup.log_file));
  EXPECT_EQ(split_lines(console), file_lines);
  EXPECT_THAT(without_times(file_lines),
              ElementsAre("[INFO] Settings saved", "[INFO] Drive detected: /media/root/EOS [EOS]",
                          "[WARNING] Update check failed", "[ERROR] Checksum mismatch for a.jpg",
                          "[INFO] two", "lines"));
  // Stops one short: the last entry is the second half of the two-line record and has no stamp.
  for (std::size_t i = 0; i + 1 < file_lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(file_lines[i], kFullLine)) << file_lines[i];
  }
  EXPECT_THAT(console, Not(HasSubstr("engine")));
}

// An output that throws (a console whose handle is gone) costs only its
// own line: the file and every other output still get each record.
TEST_F(LogPipeline, AFailingOutputLeavesTheOthersTheirLines) {
  // Throws on flush as well as on write, so both paths are covered.
  struct Failing final : spdlog::sinks::base_sink<std::mutex> {
    void sink_it_(const spdlog::details::log_msg&) override { throw std::runtime_error("gone"); }
    void flush_() override { throw std::runtime_error("gone"); }
  };
  struct Kept final : spdlog::sinks::base_sink<std::mutex> {
    std::vector<std::string> lines;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      // Copied, because the payload is only a view of text that belongs to the record.
      lines.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}
  };
  auto failing = std::make_shared<Failing>();
  auto kept = std::make_shared<Kept>();
  // Both are added before init_logging, so they must still be attached once it has set up the
  // console and the file.
  add_output(failing);
  add_output(kept);
  ::testing::internal::CaptureStderr();
  const LogSetup setup = init_logging(dir_ / "logs");
  engine().info("Copied: {}", "IMG_0001.JPG");
  engine().error("Failed to copy {}", "IMG_0002.JPG");
  const std::string console = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(kept->lines, ElementsAre("Copied: IMG_0001.JPG", "Failed to copy IMG_0002.JPG"));
  EXPECT_THAT(without_times(split_lines(read_file(setup.log_file))),
              ElementsAre("[INFO] Copied: IMG_0001.JPG", "[ERROR] Failed to copy IMG_0002.JPG"));
  // spdlog's default error handler prints this text to stderr when a sink throws; it must not show
  // up among the console lines.
  EXPECT_THAT(console, Not(HasSubstr("LOG ERROR")));
  remove_output(failing);
  remove_output(kept);
}

TEST_F(LogPipeline, ASecondStartAppendsToTheLogFile) {
  ::testing::internal::CaptureStderr();
  init_logging(dir_ / "logs");
  root().info("first run");
  // Stands in for the end of the first run. The next init_logging must open the same file without
  // emptying it.
  reset_for_tests();
  init_logging(dir_ / "logs");
  root().info("second run");
  ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(without_times(split_lines(read_file(dir_ / "logs" / "tarnlow.log"))),
              ElementsAre("[INFO] first run", "[INFO] second run"));
}

// An early record is held and reaches both outputs once logging starts, ahead of later ones. Debug
// records are dropped at this stage too.
TEST_F(LogPipeline, RecordsLoggedBeforeInitialisationAreWrittenWithTheirOwnTime) {
  root().error("Failed to load settings: early");
  root().debug("never");
  // Time: the later line's stamp must differ from the held one's.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ::testing::internal::CaptureStderr();
  init_logging(dir_ / "logs");
  root().info("after");
  const std::string console = ::testing::internal::GetCapturedStderr();
  const auto lines = split_lines(read_file(dir_ / "logs" / "tarnlow.log"));
  ASSERT_THAT(without_times(lines),
              ElementsAre("[ERROR] Failed to load settings: early", "[INFO] after"));
  // The first 23 characters are the full stamp, whose fields run from year to millisecond at fixed
  // width, so comparing text compares time.
  EXPECT_LT(lines[0].substr(0, 23), lines[1].substr(0, 23));  // held, not re-stamped
  EXPECT_EQ(split_lines(console), lines);
}

// The logs folder itself is created when its parent exists, as the other tests show, but a missing
// parent is not. The failure is told in the returned setup and as an error line on the console,
// and logging goes on there.
TEST_F(LogPipeline, AnUnopenableLogFolderLeavesTheConsole) {
  ::testing::internal::CaptureStderr();
  const LogSetup setup = init_logging(dir_ / "no-such-parent" / "logs");
  engine().info("still here");
  const std::string console = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(setup.file_opened);
  EXPECT_THAT(setup.error, tarnlow::testing::SaysNotFound());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "no-such-parent"));
  const auto lines = without_times(split_lines(console));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("[ERROR] Failed to open log file"));
  EXPECT_EQ(lines[1], "[INFO] still here");
}

TEST_F(LogPipeline, LinesFromManyThreadsNeverMix) {
  ::testing::internal::CaptureStderr();
  init_logging(dir_ / "logs");
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  const std::string filler(300, '#');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // The thread number is captured by value, since the loop changes it while threads run; the
      // filler is shared by reference and outlives them because of the joins.
      for (int i = 0; i < kLines; ++i) engine().info("t{} i{} {} end", t, i, filler);
    });
  }
  for (auto& thread : threads) thread.join();
  ::testing::internal::GetCapturedStderr();

  const auto lines = split_lines(read_file(dir_ / "logs" / "tarnlow.log"));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  // Demands all 300 filler characters and the end mark, so a line cut or mixed with another fails.
  // One digit for the thread is enough for four threads.
  const std::regex whole(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[INFO\] t\d i\d+ #{300} end$)");
  std::vector<int> next(kThreads, 0);
  for (const auto& line : lines) {
    ASSERT_TRUE(std::regex_match(line, whole)) << line;
    // "YYYY-MM-DD HH:MM:SS,mmm [INFO] " is 31 characters; then "t{t} i{i}".
    const auto t = static_cast<std::size_t>(line[32] - '0');
    // Threads may interleave in any order, but each one's own lines must come in sequence: next[t]
    // is the number expected from thread t, and the text from 34 to the next space is i and that
    // number.
    EXPECT_EQ(line.substr(34, line.find(' ', 34) - 34), "i" + std::to_string(next[t]++));
  }
}

TEST_F(LogPipeline, TheActivityLogQueuesShortLinesInOrderForTheWindow) {
  const auto activity = attach_activity_log();
  ::testing::internal::CaptureStderr();
  init_logging(dir_ / "logs");
  engine().debug("hidden");
  engine().info("Copying");
  for (int i = 0; i < 50; ++i) engine().info("burst {}", i);
  root().error("multi\nline");
  ::testing::internal::GetCapturedStderr();

  const auto lines = activity->drain();
  // One line, 50 of the burst and the error make 52; the debug record is not queued.
  ASSERT_EQ(lines.size(), 52u);
  // A dot would stop at a line break, and the last queued text contains one, because a multi-line
  // record stays a single entry here.
  const std::regex prefix(R"(^\d\d:\d\d:\d\d: [\s\S]*)");
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line.text, prefix)) << line.text;
  // The prefix HH:MM:SS with its colon and space is ten characters long.
  EXPECT_EQ(lines[0].text.substr(10), "Copying");
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(lines[static_cast<std::size_t>(i) + 1].text.substr(10), "burst " + std::to_string(i));
    EXPECT_EQ(lines[static_cast<std::size_t>(i) + 1].level, Level::kInfo);
  }
  EXPECT_EQ(lines[51].text.substr(10), "multi\nline");
  EXPECT_EQ(lines[51].level, Level::kError);
  EXPECT_TRUE(activity->drain().empty());
}

// A window that does not drain (hung, or swamped) must not let the queue
// grow without end: the newest lines stay, with one line for what went.
TEST_F(LogPipeline, TheActivityLogKeepsTheNewestLinesAndSaysHowManyWent) {
  const auto activity = attach_activity_log(100);
  ::testing::internal::CaptureStderr();
  init_logging(dir_ / "logs");
  for (int i = 0; i < 250; ++i) engine().info("line {}", i);
  engine().warn("careful");
  ::testing::internal::GetCapturedStderr();

  const auto lines = activity->drain();
  // 251 records meet a limit of 100, so the oldest 151, numbers 0 to 150, go. What stays is 151 to
  // 249 and the warning, and drain puts the notice in front, beyond the limit: 101 in all.
  ASSERT_EQ(lines.size(), 101u);
  EXPECT_EQ(lines[0].level, Level::kWarning);
  EXPECT_EQ(lines[0].text.substr(10),
            "151 older lines were not shown here; the log file has every line.");
  EXPECT_EQ(lines[1].text.substr(10), "line 151");
  EXPECT_EQ(lines[99].text.substr(10), "line 249");
  EXPECT_EQ(lines[100].level, Level::kWarning);
  engine().info("after");
  const auto next = activity->drain();
  ASSERT_EQ(next.size(), 1u) << "the count is told once";
  EXPECT_EQ(next[0].text.substr(10), "after");
  const std::string file = tarnlow::testing::read_file(dir_ / "logs" / "tarnlow.log");
  // 250 numbered lines, the warning and the one logged after the drain. The notice is not among
  // them: it exists only in the queue's output.
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 252) << "the file keeps every line";
}

// A relative path, so it follows the working directory of the process.
TEST(LogFolder, IsLogsUnderTheWorkingDirectory) {
  EXPECT_EQ(default_log_dir(), std::filesystem::path("logs"));
}

}  // namespace
}  // namespace tarnlow::log
