#include "engine/monitor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

#include "platform/platform_logic.h"
#include "support/expect_ok.h"
#include "support/fixtures.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace tarnlow::engine {
namespace {

using platform::DriveMatch;
using settings::Json;
using tarnlow::testing::LogCapture;
using tarnlow::testing::TempDir;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// A job's result; the files it copied are the card's first ones ("f0",
// "f1", ...), so that jobs of one card copy the same files.
CopyResult job(JobOutcome outcome, std::int64_t copied = 0, std::int64_t failed = 0,
               std::int64_t not_reached = 0) {
  std::vector<std::string> sources;
  for (std::int64_t i = 0; i < copied; ++i) sources.push_back("f" + std::to_string(i));
  // Only kVerified counts its copies as verified: job(kUnverified, 2) has two files copied, f0 and
  // f1, and none verified. Designated initializers must keep the order in which CopyResult
  // declares its fields.
  return {.files_copied = copied,
          .outcome = outcome,
          .files_verified = outcome == JobOutcome::kVerified ? copied : 0,
          .files_failed = failed,
          .files_not_reached = not_reached,
          .copied_sources = std::move(sources),
          .duplicate_sources = {},
          .format_verdict = {}};
}

TEST(JobResult, TextsAndWordsAreTheOnesShown) {
  using O = JobOutcome;
  EXPECT_EQ(verification_text(job(O::kVerified, 3)), "3/3 Files Verified (SHA256)");
  // With verification off the text stays the same whatever the counts: the one failed file does
  // not show in it.
  EXPECT_EQ(verification_text(job(O::kUnverified, 3, 1)), "SKIPPED (Disabled in Settings)");
  EXPECT_EQ(verification_text(job(O::kFailedFiles, 1, 2)), "FAILED (2 errors during verification)");
  EXPECT_EQ(verification_text(job(O::kInterrupted, 1, 0, 7)),
            "FAILED (interrupted, 7 files not reached)");
  // With no file left unreached the count is dropped from the text, not shown as 0.
  EXPECT_EQ(verification_text(job(O::kInterrupted)), "FAILED (interrupted)");
  EXPECT_EQ(verification_text(job(O::kNotStarted)), "Failed");
  EXPECT_EQ(status_word(DriveStatus::kConnected), "Connected");
  EXPECT_EQ(status_word(DriveStatus::kCopying), "Copying");
  EXPECT_EQ(status_word(DriveStatus::kCompleted), "Completed");
  EXPECT_EQ(status_word(DriveStatus::kError), "Error");
}

TEST(JobResult, FailedOutranksSkippedOutranksPassed) {
  using O = JobOutcome;
  // Pairs of unequal rank stand in both orders, so a fold that just kept the last job's word would
  // fail here. The empty list keeps the starting value, which is why a card without destinations
  // ends as PASSED.
  const std::pair<std::vector<CopyResult>, const char*> cases[] = {
      {{}, "PASSED"},
      {{job(O::kVerified, 3)}, "PASSED"},
      {{job(O::kVerified, 3), job(O::kUnverified, 1)}, "SKIPPED"},
      {{job(O::kUnverified), job(O::kFailedFiles, 0, 2)}, "FAILED"},
      {{job(O::kFailedFiles, 0, 1), job(O::kUnverified)}, "FAILED"},
      {{job(O::kNotStarted), job(O::kVerified)}, "FAILED"},
      {{job(O::kVerified), job(O::kInterrupted, 0, 0, 4)}, "FAILED"},
  };
  for (const auto& [jobs, word] : cases) {
    Verification folded = Verification::kPassed;
    for (const auto& result : jobs) folded = fold_verification(folded, result);
    EXPECT_EQ(verification_word(folded), word) << jobs.size() << " jobs";
  }
}

TEST(FormatLabels, InConfigurationOrderQuoted) {
  EXPECT_EQ(format_labels(Json::object()), "[]");
  // The labels keep the order they were written in, not the alphabetical one, and the values play
  // no part: "x" is no list of destinations and its label is shown all the same.
  EXPECT_EQ(format_labels(Json::parse(R"({"EOS": [], "A7": "x"})")), "['EOS', 'A7']");
  // A label with an apostrophe is put in double quotes, so that the quote inside it does not end
  // it.
  EXPECT_EQ(format_labels(Json::parse(R"({"it's": []})")), "[\"it's\"]");
  EXPECT_EQ(format_labels(Json::array()), "[]");
}

// Runs the loop with scripted stand-ins and records what it did.
class MonitorLoop : public ::testing::Test {
 protected:
  // Runs before each test's body, so a test can still replace any setting or service set here, as
  // long as it does so before run().
  void SetUp() override {
    tarnlow::testing::expect_ok(settings_.set("target_drives", {{"CARD", {"/dest/a", "/dest/b"}}}));
    services_.poll_pause = std::chrono::milliseconds(5);
    services_.error_pause = std::chrono::milliseconds(5);
    services_.discover = [this](const Json& drives) {
      // The lock is for the test that reads polls_ from a second thread while the loop runs.
      std::lock_guard lock(mutex_);
      const std::size_t poll = polls_++;
      // The poll after the last scripted one asks for the stop, so a script needs no ending of its
      // own. It is counted as well: two scripted polls leave polls_ at 3.
      if (poll >= script_.size()) {
        stop_.request();
        return std::vector<DriveMatch>{};
      }
      // The poll is already counted when it throws, so a thread waiting for polls_ to reach 1 is
      // released by a failing poll too.
      if (script_[poll].throws) throw std::runtime_error("mount table unreadable");
      // The hook runs with mutex_ held, and that mutex is not recursive: a hook that called
      // record() would block itself.
      if (on_poll_) on_poll_(poll);
      std::vector<DriveMatch> found;
      for (const auto& label : script_[poll].labels) {
        // Like real discovery, only configured labels are found.
        if (drives.contains(label)) {
          // A poll beyond the end of identities_ gives an empty identity, so in tests that leave
          // the list empty a card found twice looks like the same mount.
          found.push_back({"/media/" + label, label, drives[label],
                           poll < identities_.size() ? identities_[poll] : ""});
        }
      }
      return found;
    };
    services_.copy = [this](const std::string& source, const std::string&,
                            const std::vector<std::string>& destinations,
                            const CopyOptions& options) {
      std::string event = "copy " + source + " ->";
      for (const std::string& dest : destinations) event += " " + dest;
      record(event);
      // A stop_token shares its state with its source, so a test can still ask it after the loop
      // has returned.
      cancel_tokens_.push_back(options.cancel);
      if (options.progress) {
        // Ends the job with a last report of 7 of 7 files. The loop carries these numbers on into
        // its ejecting report, where the tests find them as "ejecting CARD 7/7"; where no copy
        // runs, that report says 0/0.
        JobProgress last;
        last.label = "CARD";
        last.phase = JobPhase::kReport;
        last.files_done = last.files_total = 7;
        options.progress(last);
      }
      std::vector<CopyResult> results;
      // The results come in the order of the destinations, one for each. The hook copy_ may answer
      // differently by destination, stop the loop or throw; without it each destination has
      // verified f0 and f1.
      for (const std::string& dest : destinations) {
        results.push_back(copy_ ? copy_(dest) : job(JobOutcome::kVerified, 2));
      }
      return results;
    };
    services_.eject = [this](const std::string& source) {
      // Recorded before the answer is given, so a failed ejection leaves its event as well.
      record("eject " + source);
      return eject_ok_;
    };
  }

  // What discovery does in one poll: find these labels, or throw instead.
  struct Poll {
    std::vector<std::string> labels;
    bool throws = false;
  };

  void record(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }

  void run() {
    MonitorCallbacks callbacks;
    callbacks.on_drive_detected = [this](const DriveMatch& drive) {
      record("detected");
      detected_.push_back(drive.label + " at " + drive.source_path);
    };
    callbacks.status_callback = [this](const std::string& label, DriveStatus status,
                                       std::optional<std::int64_t> files,
                                       std::optional<Verification> word) {
      // The count and the word are added only when the loop gives them. "CARD Error 0 FAILED" thus
      // comes from a finished job with a failed destination, while a bare "CARD Error" comes from
      // a job that threw or an ejection that failed.
      record(label + " " + std::string(status_word(status)) +
             (files ? " " + std::to_string(*files) : "") +
             (word ? " " + std::string(verification_word(*word)) : ""));
    };
    callbacks.progress_callback = [this](const JobProgress& progress) {
      if (progress.phase == JobPhase::kEjecting) {
        outcomes_.push_back("ejecting " + progress.label + " " +
                            std::to_string(progress.files_done) + "/" +
                            std::to_string(progress.files_total));
      }
    };
    callbacks.card_done = [this](const CardOutcome& card) {
      std::string text = "done " + card.label + " " + std::string(status_word(card.status)) +
                         (card.ejected ? " ejected" : " not ejected");
      // The error text is left out when empty, which tells "done CARD Error not ejected (2
      // results)" from a card whose job threw or whose ejection failed.
      if (!card.error.empty()) text += ": " + card.error;
      text += " (" + std::to_string(card.results.size()) + " results)";
      outcomes_.push_back(text);
    };
    // This is the monitor's own main in this namespace, not a program's entry point. It runs on
    // the calling thread and returns once stop_ has been asked for.
    main(settings_, &stop_, callbacks, services_);
  }

  // Must stay declared before settings_, whose initializer uses its path: members are built in the
  // order of their declaration.
  TempDir dir_;
  settings::SettingsManager settings_{
      dir_ / "settings.json",
      settings::default_settings({.macos = false, .home = "/h", .base_dir = dir_.path()})};
  MonitorServices services_;
  MonitorStop stop_;
  std::vector<std::string> detected_;           // label and path of each detected drive
  std::vector<std::stop_token> cancel_tokens_;  // given to each copy
  std::mutex mutex_;                            // guards what the stand-ins record
  std::vector<Poll> script_;
  std::vector<std::string> identities_;  // of the drives found in each poll
  std::size_t polls_ = 0;
  std::vector<std::string> events_;
  std::vector<std::string> outcomes_;  // the eject's progress and each card's outcome
  std::function<CopyResult(const std::string& dest)> copy_;
  std::function<void(std::size_t poll)> on_poll_;
  bool eject_ok_ = true;
};

// The events of one insertion handled without trouble, with the fixture's own destinations and
// copy results; the 2 is f0 and f1, present in both destinations.
const std::vector<std::string> kArrival = {"detected", "CARD Connected", "CARD Copying",
                                           "copy /media/CARD -> /dest/a /dest/b",
                                           "CARD Completed 2 PASSED"};

std::vector<std::string> arrivals(int count, bool ejected) {
  std::vector<std::string> events;
  for (int i = 0; i < count; ++i) {
    events.insert(events.end(), kArrival.begin(), kArrival.end());
    if (ejected) events.push_back("eject /media/CARD");
  }
  return events;
}

TEST_F(MonitorLoop, ADriveThatAppearsStaysGoesAndReturnsIsHandledOnEachArrival) {
  // With ejection on, the second poll in a row that finds the card would count as a new insertion
  // and hide what is tested here.
  tarnlow::testing::expect_ok(settings_.set("auto_eject", false));
  // Poll 0 finds nothing, poll 1 brings the card, poll 2 still has it and copies nothing, poll 3
  // sees it gone and poll 4 brings it back: two arrivals.
  script_ = {{{}}, {{"CARD"}}, {{"CARD"}}, {{}}, {{"CARD", "OTHER"}}};
  LogCapture log;
  run();
  EXPECT_EQ(events_, arrivals(2, false));  // OTHER is not configured: never seen
  EXPECT_THAT(detected_, ElementsAre("CARD at /media/CARD", "CARD at /media/CARD"));
  const auto info = log.messages("INFO");
  // An ASSERT, because the lines below index the list and must not run on a shorter one.
  ASSERT_GE(info.size(), 3u);
  EXPECT_EQ(info[0], "Tarnlow started. Waiting for drives...");
  EXPECT_EQ(info[1], "Monitoring for labels: ['CARD']");
  EXPECT_EQ(info[2], "Drive detected: /media/CARD [CARD]");
  EXPECT_EQ(info.back(), "Tarnlow stopped by user.");
  EXPECT_THAT(log.messages("ERROR"), IsEmpty());
}

// A card put back within one poll of leaving is never seen gone. It is a new
// insertion all the same when we ejected it, or when its mount is another.
TEST_F(MonitorLoop, ACardFoundAgainAfterWeEjectedItIsANewInsertion) {
  script_ = {{{"CARD"}}, {{"CARD"}}};
  run();
  EXPECT_EQ(events_, arrivals(2, true));
  EXPECT_THAT(outcomes_,
              ElementsAre("ejecting CARD 7/7", "done CARD Completed ejected (2 results)",
                          "ejecting CARD 7/7", "done CARD Completed ejected (2 results)"));
}

TEST_F(MonitorLoop, ACardMountedAnewAtTheSamePlaceIsANewInsertion) {
  tarnlow::testing::expect_ok(settings_.set("auto_eject", false));
  script_ = {{{"CARD"}}, {{"CARD"}}, {{"CARD"}}};
  // Poll 0 handles mount 41, poll 1 finds 41 again and leaves it alone, poll 2 finds 57 and copies
  // again: two arrivals in three polls.
  identities_ = {"41", "41", "57"};
  run();
  EXPECT_EQ(events_, arrivals(2, false)) << "the same mount stays handled; a new one does not";
}

// Another card put into the same reader within one poll: Linux gives its
// mount the id the last one had, on the same device; only the file system
// tells the two apart. Discovery's own logic runs on the mount tables.
TEST_F(MonitorLoop, AnotherCardSwappedInWithinOnePollIsANewInsertion) {
  tarnlow::testing::expect_ok(settings_.set("auto_eject", false));
  // One entry a poll: the first card is there in polls 0 and 1, the second in polls 2 and 3, and
  // poll 4 stops the loop. Copies are due at polls 0 and 2.
  const std::vector<std::string> uuids = {"0001-AAAA", "0001-AAAA", "0002-BBBB", "0002-BBBB"};
  services_.discover = [&](const Json& drives) {
    const std::size_t poll = polls_++;
    if (poll >= uuids.size()) {
      stop_.request();
      return std::vector<DriveMatch>{};
    }
    // The table is the same at every poll, mount id 41 and device 8:17 included, so the uuid from
    // the probe below is the one thing that changes.
    const auto mounts = platform::parse_mountinfo(
        "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "41 22 8:17 / /media/ana/CARD rw,nosuid - exfat /dev/sdb1 rw\n");
    return platform::linux_connected_drives(mounts, platform::linux_media_roots("ana"), drives,
                                            [&](const platform::MountEntry&) {
                                              platform::VolumeProbe volume;
                                              volume.read = true;
                                              volume.label = "CARD";
                                              volume.uuid = uuids[poll];
                                              return volume;
                                            });
  };
  run();
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "copy /media/ana/CARD -> /dest/a /dest/b"),
            2)
      << ::testing::PrintToString(events_);
  EXPECT_THAT(detected_, ElementsAre("CARD at /media/ana/CARD", "CARD at /media/ana/CARD"));
}

TEST_F(MonitorLoop, AFailingCopyJobIsRetriedAtEveryPoll) {
  script_ = {{{"CARD"}}, {{"CARD"}}};
  // The return type must be spelled out: a body that only throws would be deduced as void and
  // would not fit copy_.
  copy_ = [](const std::string&) -> CopyResult { throw std::runtime_error("card reader gone"); };
  LogCapture log;
  run();
  // A job that throws leaves the card unhandled, so the second poll detects it anew. There are no
  // results to count, hence the bare "CARD Error".
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "CARD Error"), 2);
  EXPECT_THAT(outcomes_, Each(StartsWith("done CARD Error not ejected: card reader gone")));
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "detected"), 2);
  EXPECT_THAT(log.messages("ERROR"), ElementsAre("Error processing drive CARD: card reader gone",
                                                 "Error processing drive CARD: card reader gone"));
}

TEST_F(MonitorLoop, AFailedEjectionIsReportedAndNotRetried) {
  script_ = {{{"CARD"}}, {{"CARD"}}};
  eject_ok_ = false;
  LogCapture second;
  run();
  // The copies are done, so the card stays handled although its last status is an error: the
  // second poll finds it again and adds no event. A retry would repeat the whole list.
  EXPECT_EQ(events_,
            (std::vector<std::string>{
                "detected", "CARD Connected", "CARD Copying", "copy /media/CARD -> /dest/a /dest/b",
                "CARD Completed 2 PASSED", "eject /media/CARD", "CARD Error"}));
  EXPECT_THAT(second.messages("ERROR"), ElementsAre("Failed to eject CARD."));
  EXPECT_THAT(
      outcomes_,
      ElementsAre("ejecting CARD 7/7",
                  "done CARD Error not ejected: the card could not be ejected (2 results)"));
}

TEST_F(MonitorLoop, VerificationWordsAndAutoEjectOff) {
  tarnlow::testing::expect_ok(settings_.set("auto_eject", false));
  tarnlow::testing::expect_ok(settings_.set("target_drives", {{"CARD", {"/v", "/s", "/f"}}}));
  script_ = {{{"CARD"}}, {{"CARD"}}};
  // One destination of each kind. The worst one gives the word, FAILED, and only /f counts as
  // failed in the log line: a copy without verification is no failure.
  copy_ = [](const std::string& dest) {
    if (dest == "/v") return job(JobOutcome::kVerified, 1);
    if (dest == "/s") return job(JobOutcome::kUnverified, 2);
    return job(JobOutcome::kNotStarted);
  };
  LogCapture log;
  run();
  // /f holds none of the card's files: none reached every destination.
  EXPECT_THAT(events_, ::testing::Contains("CARD Error 0 FAILED"));
  EXPECT_THAT(log.messages("ERROR"),
              ElementsAre("CARD was not ejected: 1 of its 3 destinations failed."));
  // A destination that failed without throwing leaves the card handled, unlike a job that threw,
  // which is tried again at the next poll.
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "detected"),
            1);  // stays connected, handled once
  EXPECT_EQ(std::count_if(events_.begin(), events_.end(),
                          [](const std::string& e) { return e.starts_with("eject"); }),
            0);
}

// Files Imported counts the card's files, not the copies: a file already
// in one destination and copied to the others counts once, as does one
// copied to all three.
TEST_F(MonitorLoop, FilesImportedAreTheCardsFilesThatReachedEveryDestination) {
  tarnlow::testing::expect_ok(settings_.set("auto_eject", false));
  tarnlow::testing::expect_ok(settings_.set("target_drives", {{"CARD", {"/a", "/b", "/c"}}}));
  script_ = {{{"CARD"}}};
  copy_ = [](const std::string& dest) {
    CopyResult result = job(JobOutcome::kVerified, 2);  // f0, f1
    // /b copies f1 and holds f0 already, so both files are in all three destinations and the count
    // is 2. Adding up the copies would give 2 + 1 + 2 = 5.
    if (dest == "/b") {
      result.copied_sources = {"f1"};
      result.files_copied = result.files_verified = 1;
      result.duplicate_sources = {"f0"};
    }
    return result;
  };
  run();
  EXPECT_EQ(events_.back(), "CARD Completed 2 PASSED");
}

// A card any of whose files failed is no completed card, even with
// verification off: red, and left in its reader whatever Auto-Eject says.
TEST_F(MonitorLoop, ACardWithAFailedFileIsAnErrorAndIsNotEjected) {
  script_ = {{{"CARD"}}};
  copy_ = [](const std::string& dest) {
    // /dest/b gets f0 and fails one file, /dest/a gets f0 and f1, so one file reached both. The
    // outcome kUnverified alone would give SKIPPED; the failed file turns the word into FAILED.
    return dest == "/dest/b" ? job(JobOutcome::kUnverified, 1, 1) : job(JobOutcome::kVerified, 2);
  };
  LogCapture log;
  run();
  EXPECT_EQ(events_.back(), "CARD Error 1 FAILED");
  EXPECT_EQ(std::count_if(events_.begin(), events_.end(),
                          [](const std::string& e) { return e.starts_with("eject"); }),
            0);
  EXPECT_THAT(log.messages("ERROR"),
              ElementsAre("CARD was not ejected: 1 of its 2 destinations failed."));
  EXPECT_THAT(outcomes_, ElementsAre("done CARD Error not ejected (2 results)"));
}

TEST_F(MonitorLoop, AnUnexpectedErrorPausesAndAStopThenEndsWithoutTheStopMessage) {
  script_ = {{{}, true}, {{"CARD"}}};
  // Far longer than the 10 seconds allowed below, so the test passes only if the stop cuts the
  // pause short.
  services_.error_pause = std::chrono::seconds(30);
  std::thread stopper([this] {
    tarnlow::testing::wait_until(
        [this] {
          std::lock_guard lock(mutex_);
          return polls_ >= 1;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(2));
    // Time: the pause after the error shows nothing outside the loop; 20 ms
    // puts the stop inside it (one just before it must end the loop alike).
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop_.request();
  });
  LogCapture log;
  const auto started = std::chrono::steady_clock::now();
  run();
  // A std::thread that is still joinable when destroyed ends the program, so the join comes before
  // any check that could leave the test.
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_THAT(log.messages("ERROR"), ElementsAre("Unexpected error: mount table unreadable"));
  // The whole list is compared, so the usual line about being stopped by the user must be absent
  // here.
  EXPECT_THAT(log.messages("INFO"), ElementsAre("Tarnlow started. Waiting for drives...",
                                                "Monitoring for labels: ['CARD']"));
  EXPECT_THAT(events_, IsEmpty());
}

TEST_F(MonitorLoop, AStopDuringACopyLetsTheDriveFinishThenStopsOnce) {
  script_ = {{{"CARD"}}, {{"CARD"}}, {{"CARD"}}};
  // The stop is asked for while the first destination is copied. The second is still served, the
  // card is completed and ejected, and the next poll does not take place.
  copy_ = [this](const std::string&) {
    stop_.request();
    return job(JobOutcome::kVerified, 1);
  };
  LogCapture log;
  run();
  EXPECT_EQ(events_.back(), "eject /media/CARD");
  EXPECT_THAT(events_, ::testing::Contains("CARD Completed 1 PASSED"));
  EXPECT_EQ(polls_, 1u);
  EXPECT_EQ(log.messages("INFO").back(), "Tarnlow stopped by user.");
  ASSERT_EQ(cancel_tokens_.size(), 1u);
  EXPECT_FALSE(cancel_tokens_[0].stop_requested()) << "a user stop lets the copies finish";
}

TEST_F(MonitorLoop, AnInterruptDuringACopyEndsAtOnceWithoutCompletingTheDrive) {
  script_ = {{{"CARD"}}};
  copy_ = [this](const std::string&) {
    // Unlike the plain request in the test before, this strength also reaches the token the copy
    // was given. The loop then reports neither a final status nor an ejection for the card.
    stop_.request(MonitorStop::Strength::kAtOnce);
    return job(JobOutcome::kInterrupted, 0, 0, 5);
  };
  LogCapture log;
  run();
  EXPECT_EQ(events_, (std::vector<std::string>{"detected", "CARD Connected", "CARD Copying",
                                               "copy /media/CARD -> /dest/a /dest/b"}));
  EXPECT_EQ(log.messages("INFO").back(), "Stopping Tarnlow...");
  EXPECT_THAT(log.messages("INFO"),
              ::testing::Not(::testing::Contains("Tarnlow stopped by user.")));
  ASSERT_EQ(cancel_tokens_.size(), 1u);
  EXPECT_TRUE(cancel_tokens_[0].stop_requested()) << "the copy under way is cancelled";
  EXPECT_THAT(outcomes_, IsEmpty()) << "an abandoned card has no outcome";
}

TEST_F(MonitorLoop, AStopAlreadySetEndsBeforeTheFirstPoll) {
  stop_.request();
  script_ = {{{"CARD"}}};
  LogCapture log;
  run();
  // The loop looks at the stop before it asks discovery for anything, yet still logs its two
  // opening lines.
  EXPECT_EQ(polls_, 0u);
  EXPECT_THAT(log.messages("INFO"),
              ElementsAre("Tarnlow started. Waiting for drives...",
                          "Monitoring for labels: ['CARD']", "Tarnlow stopped by user."));
}

TEST_F(MonitorLoop, ALabelRemovedWhileConnectedIsForgottenAndHandledAgainWhenAddedBack) {
  // Settings changed during a poll take effect at the next one.
  script_ = {{{"CARD"}}, {{"CARD"}}, {{"CARD"}}, {{"CARD"}}};
  // Ejection is off so that the second detection can come only from the label's removal and
  // return, not from a card ejected in between.
  tarnlow::testing::expect_ok(settings_.set("auto_eject", false));
  // Poll 0 handles the card. The removal made in poll 1 counts from poll 2, where the card is no
  // longer found and is forgotten; the label added back in poll 2 counts from poll 3, which
  // detects it again with its new destination.
  on_poll_ = [this](std::size_t poll) {
    if (poll == 1) tarnlow::testing::expect_ok(settings_.set("target_drives", Json::object()));
    if (poll == 2)
      tarnlow::testing::expect_ok(settings_.set("target_drives", {{"CARD", {"/dest/new"}}}));
  };
  run();
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "detected"), 2);
  EXPECT_EQ(events_.back(), "CARD Completed 2 PASSED");
  EXPECT_THAT(events_, ::testing::Contains("copy /media/CARD -> /dest/new"));
}

TEST_F(MonitorLoop, ALabelWithoutDestinationsCompletesWithNothingAndIsEjected) {
  tarnlow::testing::expect_ok(settings_.set("target_drives", {{"EMPTY", Json::array()}}));
  script_ = {{{"EMPTY"}}};
  run();
  // With nowhere to copy to, the copy service is not called and no Copying status is shown. The
  // fold over no results gives PASSED, and the card is ejected like any completed one.
  EXPECT_THAT(events_, ElementsAre("detected", "EMPTY Connected", "EMPTY Completed 0 PASSED",
                                   "eject /media/EMPTY"));
  EXPECT_THAT(outcomes_,
              ElementsAre("ejecting EMPTY 0/0", "done EMPTY Completed ejected (0 results)"));
}

TEST_F(MonitorLoop, ACardGoneBetweenDiscoveryAndCopyFailsTheDriveAndTheLoopGoesOn) {
  script_ = {{{"CARD"}}, {{}}};
  // The real job runs in this test, so its destination lies in the temporary folder and not at the
  // fixture's /dest paths.
  tarnlow::testing::expect_ok(
      settings_.set("target_drives", {{"CARD", {(dir_ / "dest").string()}}}));
  services_.copy = {};  // the real copy job, on a mount point that is gone
  LogCapture log;
  run();
  // The missing source comes back as a failed result and not as an exception, so the status has a
  // count and a word, and the card is not tried again.
  EXPECT_THAT(events_,
              ElementsAre("detected", "CARD Connected", "CARD Copying", "CARD Error 0 FAILED"));
  EXPECT_THAT(log.messages("ERROR"),
              ElementsAre("Source path /media/CARD does not exist.",
                          "CARD was not ejected: 1 of its 1 destinations failed."));
  // Two scripted polls and the one that stops the loop: the failure did not end it early.
  EXPECT_EQ(polls_, 3u);
}

}  // namespace
}  // namespace tarnlow::engine
