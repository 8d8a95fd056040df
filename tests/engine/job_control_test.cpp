// What a window needs of a copy job: progress, a stop that ends it at once
// wherever it stands, and settings that hold for the whole job.
#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/copy_job.h"
#include "engine/destination_index.h"
#include "support/log_capture.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

namespace tarnlow::engine {
namespace {

using settings::default_settings;
using settings::SettingsManager;
using tarnlow::testing::files_under;
using tarnlow::testing::LogCapture;
using tarnlow::testing::set_mtime_ns;
using tarnlow::testing::TempDir;
using tarnlow::testing::write_file;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kMarch5 = 1'709'640'000 * kSecond;  // 2024-03-05 12:00:00 UTC

// Empty files, as many as a destination of some years holds, made quickly.
void make_destination(const std::filesystem::path& root, int folders, int per_folder) {
  // Folders 0, 1, 2 and so on under root/old, each with files named from IMG_0.JPG upwards. The
  // names repeat from folder to folder, but the paths do not.
  for (int f = 0; f < folders; ++f) {
    const std::filesystem::path folder = root / "old" / std::to_string(f);
    std::filesystem::create_directories(folder);
    for (int i = 0; i < per_folder; ++i) {
      const std::string path = (folder / ("IMG_" + std::to_string(i) + ".JPG")).string();
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      // Ends this helper only; the calling test goes on, with the failure recorded.
      ASSERT_GE(fd, 0) << path;
      ::close(fd);
    }
  }
}

TEST(IndexControl, AStopEndsTheWalkWithinTheFolderUnderWay) {
  TempDir dir;
  make_destination(dir.path(), 100, 200);
  std::stop_source stop;
  std::vector<std::size_t> told;
  // The first report comes at 256 files and asks for the stop, so a second entry in told would
  // mean that the walk went on. The folder being listed may still be finished, which adds at most
  // its 200 files to the bound.
  const DestinationIndex index = index_existing_files(
      dir.path(), nullptr, {.cancel = stop.get_token(), .progress = [&](std::size_t files) {
                              told.push_back(files);
                              stop.request_stop();
                            }});
  EXPECT_THAT(told, ElementsAre(256u));
  EXPECT_LE(index.size(), 256u + 200u) << "no folder listed after the stop";
  // The same tree without a stop gives all 20,000 files, which shows that the short index above
  // came from the request.
  const DestinationIndex whole = index_existing_files(dir.path());
  EXPECT_EQ(whole.size(), 100u * 200u);
}

// Gives each test its own card, destination, settings and report folder under one temporary
// folder. Members are built in the order declared, so dir_ must stay above settings_, card_ and
// dest_, which use it. The fixture creates the card folder but not the destination.
class JobControl : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps reports inside the temporary folder but outside the destination, so tests can list the
    // two separately.
    settings_.set("report_directory", (dir_ / "reports").string());
    std::filesystem::create_directories(card_);
  }

  // The time is set after the write, because writing changes it. It decides both the dated folder
  // a file goes to and its turn, since newer files are copied first.
  void card_file(const std::string& name, std::size_t size, std::int64_t mtime_ns) {
    write_file(card_ / name, std::string(size, 'x'));
    set_mtime_ns(card_ / name, mtime_ns);
  }

  CopyResult run(const CopyOptions& options = {}) {
    return copy_files(settings_, card_.string(), "CARD", dest_.string(), options);
  }

  // Fixes the local time zone, so the dated folder names the tests expect do not depend on the
  // machine.
  tarnlow::testing::ScopedTimeZone utc_{"UTC0"};
  TempDir dir_;
  SettingsManager settings_{
      dir_ / "settings.json",
      default_settings({.macos = false, .home = "/home/test", .base_dir = dir_.path()})};
  std::filesystem::path card_ = dir_ / "card";
  std::filesystem::path dest_ = dir_ / "dest";
};

TEST_F(JobControl, ProgressGoesThroughThePhasesAndEndsWithEverythingCounted) {
  std::uint64_t bytes = 0;
  // Sizes run from 100 to 399 bytes, 74,850 in total, so the byte count cannot come out right by
  // counting files alone. With the 40 MiB movie the job comes to 42,017,890 bytes in 301 files.
  for (int i = 0; i < 300; ++i) {
    card_file("IMG_" + std::to_string(1000 + i) + ".JPG", 100 + static_cast<std::size_t>(i),
              kMarch5 + i * kSecond);
    bytes += 100 + static_cast<std::uint64_t>(i);
  }
  card_file("BIG.MOV", 40 << 20, kMarch5 - kSecond);  // oldest: copied last
  bytes += 40 << 20;
  std::vector<JobProgress> reports;
  CopyOptions options;
  options.progress = [&](const JobProgress& progress) { reports.push_back(progress); };
  const auto started = std::chrono::steady_clock::now();
  const CopyResult result = run(options);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(result.files_copied, 301);

  // Phases in order, each entered once (copying and verifying take turns).
  std::vector<JobPhase> phases;
  for (const auto& report : reports) {
    // Verifying is counted as copying, so copying, verifying, copying gives a single entry. A
    // phase entered again after a different one is still added a second time and fails the
    // comparison.
    const JobPhase phase = report.phase == JobPhase::kVerifying ? JobPhase::kCopying : report.phase;
    if (phases.empty() || phases.back() != phase) phases.push_back(phase);
  }
  EXPECT_THAT(phases, ElementsAre(JobPhase::kIndexing, JobPhase::kScanning, JobPhase::kCopying,
                                  JobPhase::kReport));
  // About ten a second, plus one for each phase and the loop's end.
  EXPECT_LE(reports.size(), static_cast<std::size_t>(took.count() * 10) + 6) << took.count();
  for (const auto& report : reports) {
    EXPECT_EQ(report.label, "CARD");
    EXPECT_EQ(report.destination, dest_.string());
    // While the total is still 0 the count is compared with itself and passes, as files may be
    // counted before the total is known.
    EXPECT_LE(report.files_done, report.files_total == 0 ? report.files_done : report.files_total);
    EXPECT_LE(report.bytes_done, report.bytes_total);
  }
  // The final report must carry the full counts, even if the limit on how often reports come held
  // back the ones before it.
  const JobProgress& last = reports.back();
  EXPECT_EQ(last.phase, JobPhase::kReport);
  EXPECT_EQ(last.files_done, 301);
  EXPECT_EQ(last.files_total, 301);
  EXPECT_EQ(last.bytes_done, bytes);
  EXPECT_EQ(last.bytes_total, bytes);
}

// A switch flipped in the window while a card is being copied: the card's
// files all go by the layout the job started with; the next job sees it.
TEST_F(JobControl, SettingsChangedDuringAJobHoldFromTheNextJobOn) {
  card_file("IMG_0001.JPG", 10, kMarch5 + 2 * kSecond);
  card_file("MVI_0002.MOV", 10, kMarch5 + kSecond);
  CopyOptions options;
  // Runs within the job after a copy. IMG_0001.JPG is newer and goes first, so a job that read its
  // settings again for each file would put the movie in another folder and leave it unverified.
  options.after_copy = [this](const std::filesystem::path&) {
    settings_.set("sort_media_types", true);
    settings_.set("naming_convention", "M.D.YYYY");
    settings_.set("verify_checksum", false);
  };
  const CopyResult first = run(options);
  EXPECT_EQ(verification_text(first), "2/2 Files Verified (SHA256)");
  EXPECT_THAT(files_under(dest_),
              ElementsAre("2024/3.5.2024/IMG_0001.JPG", "2024/3.5.2024/MVI_0002.MOV"));

  card_file("IMG_0003.JPG", 10, kMarch5 + 3 * kSecond);
  // Run without the after_copy hook: the settings changed during the first job are still in place
  // and now decide the layout and turn verification off.
  const CopyResult second = run();
  EXPECT_EQ(verification_text(second), "SKIPPED (Disabled in Settings)");
  EXPECT_THAT(files_under(dest_), Contains("3.5.2024/Photos/IMG_0003.JPG"));
}

// Closing the window while a large destination is indexed: the job ends
// within a second, copies nothing and leaves nothing behind.
TEST_F(JobControl, AStopAtOnceDuringTheIndexOfALargeDestinationEndsWithinASecond) {
  constexpr int kFolders = 500;
  constexpr int kPerFolder = 200;
  // 100,000 files, enough for the index to be still running when the stop is asked for.
  make_destination(dest_, kFolders, kPerFolder);
  // Existing names go from IMG_0 to IMG_199, so this one has no namesake in the destination.
  card_file("IMG_9999.JPG", 1 << 20, kMarch5);

  std::stop_source stop;
  std::promise<void> indexing;
  // Lets the promise be fulfilled once; a second set_value would throw inside the progress
  // callback.
  std::atomic<bool> told{false};
  CopyOptions options;
  options.cancel = stop.get_token();
  options.progress = [&](const JobProgress& progress) {
    if (progress.phase == JobPhase::kIndexing && !told.exchange(true)) indexing.set_value();
  };
  LogCapture log;
  // The async policy is needed: a deferred job would not start until get(), and the wait below
  // would never end.
  auto job = std::async(std::launch::async, [&] { return run(options); });
  indexing.get_future().wait();
  // Well into the walk, which takes some hundred milliseconds at the least.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Taken before the request, so the time measured covers the whole way from asking to the job's
  // return.
  const auto asked = std::chrono::steady_clock::now();
  stop.request_stop();
  // Waits for the job to end, so the log and the destination are examined after its last change.
  const CopyResult result = job.get();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - asked;

  EXPECT_LT(took.count(), 1.0);
  EXPECT_EQ(result.outcome, JobOutcome::kInterrupted);
  EXPECT_EQ(result.files_copied, 0);
  const auto info = log.messages("INFO");
  EXPECT_THAT(info, Contains("Interrupted processing CARD while indexing the destination."));
  EXPECT_THAT(info, Not(Contains(::testing::StartsWith("Index complete"))));
  EXPECT_THAT(info, Not(Contains(::testing::StartsWith("Finished processing"))));
  // The count must equal the files made above, which shows that nothing was added or removed. The
  // name check looks for working files left behind.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dest_)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tarnlow-")) << entry.path();
  }
  EXPECT_EQ(files, static_cast<std::size_t>(kFolders * kPerFolder));
  // An interrupted index must not produce a report either.
  EXPECT_TRUE(files_under(dir_ / "reports").empty());
}

}  // namespace
}  // namespace tarnlow::engine
