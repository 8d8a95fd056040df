// The Dashboard's progress panel, offscreen: recorded progress sequences of
// the copy job (one destination, three with one failing, an interrupted
// job, a card with nothing new) and what the panel, the window's title and
// the desktop notification make of them; then a real card through the
// monitor loop and the real copy job.
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTreeWidget>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/copy_job.h"
#include "log/log.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"
#include "ui/dashboard_page.h"
#include "ui/progress_panel.h"
#include "ui/progress_text.h"
#include "ui/settings_page.h"
#include "ui/status_text.h"
#include "ui/tarnlow_gui.h"
#include "window_test_support.h"

using namespace std::chrono_literals;
using tarnlow::engine::CardOutcome;
using tarnlow::engine::CopyResult;
using tarnlow::engine::DestinationProgress;
using tarnlow::engine::DestinationState;
using tarnlow::engine::DriveStatus;
using tarnlow::engine::JobOutcome;
using tarnlow::engine::JobPhase;
using tarnlow::engine::JobProgress;
using tarnlow::ui::ProgressPanel;
using tarnlow::ui::TarnlowGUI;

namespace {

// These tests feed hand-made job reports and outcomes to a ProgressPanel and compare its labels,
// bars and colours with exact texts. Recorder holds the one JobProgress a test edits step by step
// and hands on through phase(), while result() builds the CopyResult entries of a CardOutcome. The
// order is show_progress() first, then show_outcome() or show_interrupted(), because the closing
// line takes figures such as total files and copied bytes from the last report. The last two tests
// run the whole window with its monitor thread, replacing only some of the monitor's services, and
// wait on the panel's labels to know when a card is finished.
constexpr std::uint64_t kMiB = 1 << 20;
using Clock = std::chrono::steady_clock;

// A job's reports as the engine sends them: label, destinations, phase.
struct Recorder {
  // One object edited in place from report to report, so a field keeps its value until a test
  // changes it. In particular files_done and the totals carry over from one phase to the next.
  JobProgress progress;
  // Needs at least one destination, since front() on an empty vector is undefined. The list is
  // taken by value, so the caller's own vector stays as it was.
  explicit Recorder(std::vector<std::string> destinations) {
    progress.label = "EOS_R5";
    for (auto& d : destinations) {
      progress.destinations.push_back({.destination = d,
                                       .state = DestinationState::kWaiting,
                                       .files_copied = 0,
                                       .files_skipped = 0,
                                       .files_failed = 0});
    }
    progress.destination = progress.destinations.front().destination;
  }
  // Returns a reference to the recorder's own progress, not a snapshot: the next phase() call or
  // field change shows through it. The parameter hides the method's name inside the body.
  const JobProgress& phase(JobPhase phase) {
    progress.phase = phase;
    return progress;
  }
};

// Counts as verified only what a kVerified job copied; with any other outcome files_verified is 0,
// even if files were copied. result(kFailedFiles, 7, 2) therefore has 7 copied, 0 verified and 2
// failed.
CopyResult result(JobOutcome outcome, std::int64_t copied, std::int64_t failed = 0,
                  std::int64_t not_reached = 0) {
  CopyResult r;
  r.outcome = outcome;
  r.files_copied = copied;
  r.files_verified = outcome == JobOutcome::kVerified ? copied : 0;
  r.files_failed = failed;
  r.files_not_reached = not_reached;
  return r;
}

// Reads the colour's name from a dynamic property, so tests can compare "green" or "red" without
// knowing the palette's actual values. A label that never had the property set gives an empty
// string, which matches neither.
QString colour(const QLabel* label) { return label->property("status_colour").toString(); }

class ProgressPanelTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls init() before every test function, so no test starts with log state left by the
  // one before.
  void init() { tarnlow::log::reset_for_tests(); }

  void textsOfTheFigures() {
    using tarnlow::ui::duration_text;
    // Two units at most, the smaller one padded to two digits: 125 s is 2 min and 5 s, giving "2
    // min 05 s". From an hour on the seconds are dropped, so 3720 s is 1 h and 2 min.
    QCOMPARE(duration_text(0s), std::string("0 s"));
    QCOMPARE(duration_text(59s), std::string("59 s"));
    QCOMPARE(duration_text(125s), std::string("2 min 05 s"));
    QCOMPARE(duration_text(3720s), std::string("1 h 02 min"));
    // The unit reads MB but one MB here is 2^20 bytes. 95.25 has an exact binary value that lies
    // midway between two one-decimal results, and the text expected is the lower, 95.2.
    QCOMPARE(tarnlow::ui::speed_text(95.25 * kMiB), std::string("95.2 MB/s"));
    JobProgress p;
    p.phase = JobPhase::kCopying;
    p.files_total = 4;
    p.files_done = 1;
    QCOMPARE(tarnlow::ui::permille(p), 250);  // no bytes: by the files
    // Once a byte total is known it takes precedence over the files: 1000 of 3000 bytes is 333
    // thousandths, rounded down, although 1 of 4 files would still give 250.
    p.bytes_total = 3000;
    p.bytes_done = 1000;
    QCOMPARE(tarnlow::ui::permille(p), 333);
    // Only the phase changes here; the byte figures that just gave 333 are still filled in, so it
    // is the phase that forces the 0.
    p.phase = JobPhase::kScanning;
    QCOMPARE(tarnlow::ui::permille(p), 0);  // totals not known yet
    QCOMPARE(tarnlow::ui::waiting_text(tarnlow::settings::Json::object()),
             std::string("No card is configured: add one under Settings."));
    QCOMPARE(tarnlow::ui::waiting_text({{"EOS_R5", {"/a"}}, {"NIKON D850", {"/b"}}}),
             std::string("Waiting for a card: EOS_R5, NIKON D850"));
  }

  // One destination, copied and verified at 10 MB/s: phases, counts, bar,
  // percent (and the title's), speed, time left, then the green result.
  void oneDestinationFromIndexingToEject() {
    ProgressPanel panel;
    std::vector<std::optional<int>> percents;
    panel.on_percent = [&](std::optional<int> percent) { percents.push_back(percent); };
    Recorder job({"/media/backup/Photos"});
    // Times are passed in rather than read from the clock, so speed and time left come out the
    // same on every run however fast the test itself goes.
    const Clock::time_point t0{};
    job.progress.files_done = 1204;
    panel.show_progress(job.phase(JobPhase::kIndexing), t0);
    // The test never shows the panel itself, so this passes only if the panel has made itself
    // visible.
    QVERIFY(panel.isVisibleTo(nullptr) || !panel.isHidden());
    QCOMPARE(panel.lbl_card->text(), QString("EOS_R5"));
    QCOMPARE(panel.lbl_phase->text(), QString("Indexing /media/backup/Photos"));
    QCOMPARE(panel.lbl_counts->text(), QString("1,204 files listed"));
    QCOMPARE(panel.bar_progress->value(), 0);
    // No percentage exists while indexing, which is different from 0%: percent() is empty even
    // though the bar stands at 0.
    QVERIFY(!panel.percent());
    job.progress.files_done = 5;
    panel.show_progress(job.phase(JobPhase::kScanning), t0);
    QCOMPARE(panel.lbl_phase->text(), QString("Scanning the card"));
    QCOMPARE(panel.lbl_counts->text(), QString("5 files found"));

    // 5 files, 100 MiB: 200 MiB of reads with the verification's.
    job.progress.files_done = 0;
    // The byte total is twice the card's size because the verification reads everything again;
    // files_total counts each file once.
    job.progress.files_total = 5;
    job.progress.bytes_total = 200 * kMiB;
    job.progress.destinations[0].state = DestinationState::kCopying;
    // Sixty-one reports 100 ms apart, each 1 MiB further. The phase flips every ten reports, as
    // when files are copied and verified in turn, and the speed must hold steady across the flips.
    // The last report, 60, has 60 % 20 = 0 and so ends in the copying phase.
    for (int tenth = 0; tenth <= 60; ++tenth) {
      job.progress.bytes_done = static_cast<std::uint64_t>(tenth) * kMiB;  // 10 MiB/s
      job.progress.current_file = "MVI_0001.MOV";
      panel.show_progress(job.phase(tenth % 20 < 10 ? JobPhase::kCopying : JobPhase::kVerifying),
                          t0 + tenth * 100ms);
    }
    QCOMPARE(panel.lbl_phase->text(), QString("Copying MVI_0001.MOV"));
    QCOMPARE(panel.lbl_counts->text(), QString("0 of 5 files · 60.0 MB of 200.0 MB"));
    // 60 of 200 MiB is 300 thousandths, although no file is finished yet. The 140 MiB remaining at
    // 10 MiB a second give the 14 s below.
    QCOMPARE(panel.bar_progress->value(), 300);
    QCOMPARE(panel.lbl_percent->text(), QString("30%"));
    QCOMPARE(panel.lbl_speed->text(), QString("10.0 MB/s"));
    QCOMPARE(panel.lbl_time_left->text(), QString("14 s left"));
    QVERIFY(panel.destination_rows.empty());  // one destination: the card's own line
    job.progress.bytes_done = 200 * kMiB;
    job.progress.files_done = 5;
    job.progress.files_copied = 5;
    // bytes_copied counts the card's data once, 100 MiB, while bytes_done has reached 200 MiB. The
    // result line reports the former as its size.
    job.progress.bytes_copied = 100 * kMiB;
    job.progress.current_file.clear();
    panel.show_progress(job.phase(JobPhase::kReport), t0 + 20s);
    QCOMPARE(panel.lbl_phase->text(), QString("Writing transfer reports"));
    QCOMPARE(panel.lbl_percent->text(), QString("100%"));
    panel.show_progress(job.phase(JobPhase::kEjecting), t0 + 20s);
    QCOMPARE(panel.lbl_phase->text(), QString("Ejecting the card"));

    // The outcome carries no byte count, so the 100.0 MB must come from the last report. The speed
    // is not that size over the elapsed time, which would be about 4.8 MB/s for 21 s; it fits the
    // 200 MiB read within 20 s.
    CardOutcome outcome{.label = "EOS_R5",
                        .destinations = {"/media/backup/Photos"},
                        .results = {result(JobOutcome::kVerified, 5)},
                        .status = DriveStatus::kCompleted,
                        .ejected = true,
                        .error = {},
                        .elapsed = 21s};
    panel.show_outcome(outcome);
    QCOMPARE(panel.lbl_result->text(),
             QString("EOS_R5: 5 files, 100.0 MB verified to 1 destination in 21 s (10.0 MB/s). "
                     "Card ejected."));
    QCOMPARE(colour(panel.lbl_result), QString("green"));
    QVERIFY(panel.btn_first_error->isHidden());
    QVERIFY(!panel.card_under_way());
    QVERIFY(!panel.percent());
    // The card again, its job never reporting: none of the figures before.
    outcome.results = {result(JobOutcome::kVerified, 0)};
    panel.show_outcome(outcome);
    QVERIFY2(!panel.lbl_result->text().contains("5 files"), qPrintable(panel.lbl_result->text()));
    QCOMPARE(percents.front(), std::optional<int>(0));
    // An empty value tells the listener, such as the window's title, that there is no percentage
    // to show any more.
    QCOMPARE(percents.back(), std::nullopt);
    // The last entry is left out because an empty optional sorts below every number. The check
    // also shows that no empty value came in between, and that the second outcome did not send a
    // further one: either would break the order.
    QVERIFY(std::is_sorted(percents.begin(), percents.end() - 1));
  }

  // Three destinations, the second failing two files, the third unusable:
  // a line each with its own state, and a red result naming each.
  void threeDestinationsOneFailing() {
    ProgressPanel panel;
    Recorder job({"/a", "/b", "/c"});
    job.progress.destinations[2].state = DestinationState::kFailed;
    job.progress.files_total = 10;
    job.progress.bytes_total = 20 * kMiB;
    job.progress.files_done = 6;
    job.progress.bytes_done = 12 * kMiB;
    // The three numbers are files copied, skipped and failed, in that order. /b has 3 + 1 + 2 = 6
    // files dealt with.
    job.progress.destinations[0] = {"/a", DestinationState::kVerifying, 6, 0, 0};
    job.progress.destinations[1] = {"/b", DestinationState::kCopying, 3, 1, 2};
    panel.show_progress(job.phase(JobPhase::kVerifying), Clock::time_point{});
    QCOMPARE(panel.destination_rows.size(), std::size_t{3});
    // Skipped and failed counts are named only when they are not zero, whereas the copied count
    // stays even at 0, as the row for /c shows.
    QCOMPARE(panel.destination_rows[0].lbl_state->text(), QString("verifying · 6 copied"));
    QCOMPARE(panel.destination_rows[1].lbl_state->text(),
             QString("copying · 3 copied, 1 already there, 2 failed"));
    // A destination turns red as soon as a file has failed, even while its state is still copying.
    QCOMPARE(colour(panel.destination_rows[1].lbl_state), QString("red"));
    QCOMPARE(panel.destination_rows[2].lbl_state->text(), QString("failed · 0 copied"));
    QCOMPARE(panel.destination_rows[0].bar_files->value(), 600);
    // A row's bar counts skipped and failed files as done: 6 of 10 is 600 thousandths, the same as
    // /a with its 6 copied files.
    QCOMPARE(panel.destination_rows[1].bar_files->value(), 600);

    // results runs parallel to destinations, so each entry must stand at its destination's index.
    // The closing line takes its per-destination figures from here and not from the last report,
    // which is why /a now says 10 copied.
    panel.show_outcome(
        {.label = "EOS_R5",
         .destinations = {"/a", "/b", "/c"},
         .results = {result(JobOutcome::kVerified, 10), result(JobOutcome::kFailedFiles, 7, 2),
                     result(JobOutcome::kNotStarted, 0)},
         .status = DriveStatus::kError,
         .ejected = false,
         .error = {},
         .elapsed = 30s});
    QCOMPARE(panel.lbl_result->text(),
             QString("EOS_R5 failed: /a: 10 copied; /b: 2 failed, 7 copied; /c: could not be "
                     "used. The card was not ejected."));
    QCOMPARE(colour(panel.lbl_result), QString("red"));
    QVERIFY(!panel.btn_first_error->isHidden());
  }

  // Stopped half-way: red, never the green of a finished card.
  void anInterruptedJob() {
    ProgressPanel panel;
    Recorder job({"/a"});
    job.progress.files_total = 5;
    job.progress.files_done = 2;
    job.progress.bytes_total = 10 * kMiB;
    job.progress.bytes_done = 4 * kMiB;
    panel.show_progress(job.phase(JobPhase::kCopying), Clock::time_point{});
    // No outcome is passed in, so the label and the "2 of 5" can only come from the last report
    // shown.
    panel.show_interrupted();
    QCOMPARE(panel.lbl_result->text(),
             QString("EOS_R5: interrupted after 2 of 5 files. The card was not ejected."));
    QCOMPARE(colour(panel.lbl_result), QString("red"));
    // The monitor's own word for a job stopped at once, had it sent one.
    panel.show_progress(job.phase(JobPhase::kCopying), Clock::time_point{});
    // The same stop told through an outcome: the 3 files not reached are an argument of their own
    // to result(), after the 0 failed, and the line names the destination instead of the card's
    // total.
    panel.show_outcome({.label = "EOS_R5",
                        .destinations = {"/a"},
                        .results = {result(JobOutcome::kInterrupted, 2, 0, 3)},
                        .status = DriveStatus::kError,
                        .ejected = false,
                        .error = {},
                        .elapsed = 3s});
    QCOMPARE(panel.lbl_result->text(),
             QString("EOS_R5 failed: /a: interrupted, 3 files not reached, 2 copied. The card "
                     "was not ejected."));
    QCOMPARE(colour(panel.lbl_result), QString("red"));
  }

  // The closing lines for cards where no copy failed. With nothing copied, the total decides the
  // words: 12 files means all are already there, 0 means the card is empty. A completed card that
  // was not ejected is put down to the Auto-Eject setting, whereas kError with an error text turns
  // a verified copy red and asks for the card to be ejected by hand.
  void aCardWithNothingNewAndOthers() {
    struct Case {
      const char* name;
      std::int64_t files_total;
      // Doubles as the size in MiB, since each copied file is counted as 1 MiB below: 3 files make
      // the 3.0 MB in the expected lines.
      std::int64_t copied;
      CardOutcome outcome;
      const char* line;
      const char* colour;
    };
    const Case cases[] = {
        {"nothing new",
         12,
         0,
         {"EOS_R5",
          {"/a", "/b"},
          {result(JobOutcome::kVerified, 0), result(JobOutcome::kVerified, 0)},
          DriveStatus::kCompleted,
          true,
          {},
          2s},
         "EOS_R5: nothing new; all 12 files already in 2 destinations. Card ejected.",
         "green"},
        {"empty card",
         0,
         0,
         {"EOS_R5",
          {"/a"},
          {result(JobOutcome::kVerified, 0)},
          DriveStatus::kCompleted,
          false,
          {},
          1s},
         "EOS_R5: the card holds no media files. The card is still mounted (Auto-Eject is off).",
         "green"},
        {"unverified",
         3,
         3,
         {"EOS_R5",
          {"/a"},
          {result(JobOutcome::kUnverified, 3)},
          DriveStatus::kCompleted,
          true,
          {},
          65s},
         "EOS_R5: 3 files, 3.0 MB copied (not verified) to 1 destination in 1 min 05 s. Card "
         "ejected.",
         "green"},
        {"eject failed",
         3,
         3,
         {"EOS_R5",
          {"/a"},
          {result(JobOutcome::kVerified, 3)},
          DriveStatus::kError,
          false,
          "the card could not be ejected",
          4s},
         "EOS_R5: 3 files, 3.0 MB verified to 1 destination in 4 s. But the card could not be "
         "ejected: eject it before you take it out.",
         "red"},
    };
    for (const Case& c : cases) {
      ProgressPanel panel;
      Recorder job(c.outcome.destinations);
      // Total and done are equal, so the last report describes a job that has gone through all its
      // files, copied or not.
      job.progress.files_total = job.progress.files_done = c.files_total;
      job.progress.files_copied = c.copied;
      job.progress.bytes_copied = static_cast<std::uint64_t>(c.copied) * kMiB;
      panel.show_progress(job.phase(JobPhase::kReport), Clock::time_point{});
      panel.show_outcome(c.outcome);
      QVERIFY2(panel.lbl_result->text() == QString(c.line),
               qPrintable(QString(c.name) + ": " + panel.lbl_result->text()));
      QCOMPARE(colour(panel.lbl_result), QString(c.colour));
    }
  }

  // A card whose copies all succeeded but which may not be formatted: the
  // result line starts with that, in red, before its figures, in both
  // palettes; a safe card keeps its green line, a failed one its own.
  void aCardThatIsNotSafeToFormatSaysSoFirstInRed() {
    using tarnlow::offload::Safety;
    using tarnlow::offload::Verdict;
    const Verdict not_safe{Safety::kNotSafe,
                           "EOS_R5 is not safe to format: 3 untracked files (.XMP, .WAV)."};
    const Verdict unknown{Safety::kUnknown,
                          "Whether EOS_R5 is safe to format is unknown: the offload record "
                          "could not be written."};
    const Verdict safe{Safety::kSafe,
                       "EOS_R5 is safe to format: every one of its 5 files has a verified copy "
                       "in 1 destination."};
    struct Case {
      const char* name;
      Verdict verdict;
      JobOutcome outcome;
      // Any value above 0 also makes the card end in kError and not ejected, so a single column
      // picks the failing path.
      std::int64_t failed;
      const char* line;
      const char* colour;
    };
    // The unknown verdict gets softer words than the not-safe one, "may not be safe", but the same
    // red. In the failed case the failure leads and the verdict is left to its own label, though
    // that verdict is not_safe as well.
    const Case cases[] = {
        {"not safe", not_safe, JobOutcome::kVerified, 0,
         "EOS_R5 is not safe to format \u2014 5 files, 5.0 MB verified to 1 destination in 21 s. "
         "Card ejected.",
         "red"},
        {"unknown", unknown, JobOutcome::kVerified, 0,
         "EOS_R5 may not be safe to format \u2014 5 files, 5.0 MB verified to 1 destination in 21 "
         "s. "
         "Card ejected.",
         "red"},
        {"safe", safe, JobOutcome::kVerified, 0,
         "EOS_R5: 5 files, 5.0 MB verified to 1 destination in 21 s. Card ejected.", "green"},
        {"failed", not_safe, JobOutcome::kFailedFiles, 2,
         "EOS_R5 failed: /a: 2 failed, 5 copied. The card was not ejected.", "red"},
    };
    // The colour's name is the same in both palettes, but the style sheet's value is looked up per
    // palette, so both must be checked to catch a label that ignores set_palette().
    for (const bool dark : {false, true}) {
      for (const Case& c : cases) {
        const QString name = QString("%1, %2").arg(c.name, dark ? "dark" : "light");
        ProgressPanel panel;
        panel.set_palette(tarnlow::ui::palette_for(dark ? "dark" : "light"));
        Recorder job({"/a"});
        job.progress.files_total = job.progress.files_done = 5;
        job.progress.files_copied = 5;
        job.progress.bytes_copied = 5 * kMiB;
        panel.show_progress(job.phase(JobPhase::kReport), Clock::time_point{});
        CopyResult copy = result(c.outcome, 5, c.failed);
        // The verdict travels inside a destination's CopyResult rather than in the CardOutcome, so
        // it has to be set before the result is put into the list.
        copy.format_verdict = c.verdict;
        const bool failed = c.failed > 0;
        panel.show_outcome({.label = "EOS_R5",
                            .destinations = {"/a"},
                            .results = {copy},
                            .status = failed ? DriveStatus::kError : DriveStatus::kCompleted,
                            .ejected = !failed,
                            .error = {},
                            .elapsed = 21s});
        QVERIFY2(panel.lbl_result->text() == QString(c.line),
                 qPrintable(name + ": " + panel.lbl_result->text()));
        QVERIFY2(colour(panel.lbl_result) == c.colour, qPrintable(name));
        QVERIFY2(panel.lbl_result->styleSheet() ==
                     QString("color: %1;").arg(tarnlow::ui::status_colour(c.colour, dark)),
                 qPrintable(name + ": " + panel.lbl_result->styleSheet()));
        // The verdict's own line, with its reasons, under it as before.
        QCOMPARE(panel.lbl_verdict->text(), QString::fromStdString(c.verdict.line));
        QCOMPARE(colour(panel.lbl_verdict),
                 QString(c.verdict.safety == Safety::kSafe ? "green" : "red"));
        // Only a failure offers its first error and counts as failed.
        QCOMPARE(panel.result_failed(), failed);
        QCOMPARE(panel.btn_first_error->isHidden(), !failed);
      }
    }
  }

  // A job that reports far more often than the engine's own throttle lets
  // it: the panel still changes at most ten times a second, and ends on
  // the job's last report.
  void progressReachesTheWindowAtMostTenTimesASecond() {
    tarnlow::testing::Store store;
    tarnlow::testing::qexpect_ok(
        store.settings.set("target_drives", {{"EOS_R5", {(store.dir / "a").string()}}}));
    tarnlow::testing::qexpect_ok(store.settings.set("sound_notifications", false));
    tarnlow::testing::qexpect_ok(store.settings.set("desktop_notifications", false));
    std::atomic<bool> present{true};
    tarnlow::engine::MonitorServices services;
    services.discover = [&](const tarnlow::settings::Json& drives) {
      std::vector<tarnlow::platform::DriveMatch> found;
      if (present) found.push_back({"/media/EOS_R5", "EOS_R5", drives["EOS_R5"], "1"});
      return found;
    };
    // Used for files and bytes alike, so the bar's value is i / 20 and would move about 1000 times
    // if every report reached it.
    constexpr int kReports = 20000;
    services.copy = [](const std::string&, const std::string& label,
                       const std::vector<std::string>& destinations,
                       const tarnlow::engine::CopyOptions& options) {
      Recorder job(destinations);
      job.progress.label = label;
      job.progress.files_total = kReports;
      job.progress.bytes_total = kReports;
      // 20,000 reports over about two seconds.
      const auto start = Clock::now();
      for (int i = 1; i <= kReports; ++i) {
        job.progress.files_done = i;
        job.progress.bytes_done = static_cast<std::uint64_t>(i);
        options.progress(job.phase(JobPhase::kCopying));
        // Each burst of 100 reports is held back to a fixed point from the start: report 100 to 10
        // ms, report 20,000 to 2 s. Because the time is absolute, slow bursts do not add up.
        if (i % 100 == 0) std::this_thread::sleep_until(start + i * 100us);
      }
      // Returned straight after the last report, with no pause in which a held-back update could
      // still be shown by itself.
      return std::vector<CopyResult>{result(JobOutcome::kVerified, kReports)};
    };
    // Taking the card away makes discover() return nothing, so the loop does not find it again
    // while the test is still measuring.
    services.eject = [&](const std::string&) {
      present = false;
      return true;
    };
    services.poll_pause = 50ms;
    TarnlowGUI gui(store.settings);
    tarnlow::ui::DashboardPage* dashboard = gui.dashboard_page();
    std::vector<Clock::time_point> changes;
    // valueChanged is emitted only when the value differs from the one before, so this counts
    // visible changes of the bar, not reports received.
    QObject::connect(dashboard->progress_panel->bar_progress, &QProgressBar::valueChanged,
                     [&changes] { changes.push_back(Clock::now()); });
    int last_value = -1;
    QObject::connect(dashboard->progress_panel->bar_progress, &QProgressBar::valueChanged,
                     [&last_value](int value) { last_value = value; });
    dashboard->set_monitor_services(services);
    dashboard->toggle_monitoring();
    QTRY_VERIFY_WITH_TIMEOUT(!dashboard->progress_panel->lbl_result->text().isEmpty(), 20000);
    dashboard->toggle_monitoring();
    // The services' lambdas refer to this function's locals, so the monitor thread must have ended
    // before they go out of scope.
    QTRY_VERIFY_WITH_TIMEOUT(!dashboard->monitor_thread_running(), 10000);
    QCOMPARE(last_value, 1000);  // the last report, shown before the result
    // A lower bound, so that a panel which shows hardly anything until the end cannot pass the
    // limit below.
    QVERIFY2(changes.size() >= 5, qPrintable(QString::number(changes.size())));
    const std::chrono::duration<double> span = changes.back() - changes.front();
    // At most one change every 100 ms, and the last one at once.
    QVERIFY2(static_cast<double>(changes.size()) <= span.count() * 10 + 2,
             qPrintable(QString("%1 changes in %2 s").arg(changes.size()).arg(span.count())));
  }

  // A real card through the monitor loop and the real copy job: the panel
  // counts the verification's reads, ends green, the title goes back, the
  // log's first ERROR of a failing card is one click away, and each card
  // is one notification on a bus of the test's own.
  void aRealCardThroughTheWindow() {
    // A missing dbus-daemon skips the test on a developer's machine but fails it where CI is
    // "true", so the test cannot drop out there unnoticed.
    const char* ci = std::getenv("CI");
    if (!tarnlow::testing::NotificationBus::unavailable().empty()) {
      if (ci != nullptr && std::string(ci) == "true") QFAIL("dbus-daemon is missing");
      QSKIP("dbus-daemon is missing");
    }
    tarnlow::testing::Store store;
    const auto card = store.dir / "card";
    std::filesystem::create_directories(card / "DCIM");
    std::uint64_t card_bytes = 0;
    for (int i = 1; i <= 3; ++i) {
      // Files of 1, 2 and 3 MiB, filled with b, c and d, so they differ in size and content.
      // Together they are the 6.0 MB of the result line.
      std::ofstream(card / "DCIM" / ("IMG_000" + std::to_string(i) + ".JPG"))
          << std::string(static_cast<std::size_t>(i) << 20, static_cast<char>('a' + i));
      card_bytes += static_cast<std::uint64_t>(i) << 20;
    }
    const auto good = store.dir / "good";
    // A regular file under this name makes it impossible to create the folder "blocked/x" later
    // on, which is how the second run gets its unusable destination.
    std::ofstream(store.dir / "blocked") << "a file where a folder should be";
    tarnlow::testing::qexpect_ok(
        store.settings.set("target_drives", {{"EOS_R5", {good.string()}}}));
    tarnlow::testing::qexpect_ok(store.settings.set("sound_notifications", false));
    tarnlow::testing::qexpect_ok(
        store.settings.set("report_directory", (store.dir / "reports").string()));

    tarnlow::testing::NotificationBus bus(TARNLOW_NOTIFICATION_SERVICE,
                                          store.dir / "notifications.txt");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    // Built only after the bus address is in the environment, so that no connection to the session
    // bus can be made with the user's own address.
    TarnlowGUI gui(store.settings);
    // The card brings the window forward; the user turns to another window
    // while it is copied.
    QWidget elsewhere;
    elsewhere.show();
    std::vector<QString> titles;
    QObject::connect(&gui, &QWidget::windowTitleChanged, [&](const QString& title) {
      titles.push_back(title);
      // A percentage in the title is the sign that the copy is under way; before that the window
      // may not have come forward yet.
      if (title.contains('%')) {
        elsewhere.activateWindow();
        QApplication::setActiveWindow(&elsewhere);
      }
    });
    // In its reader until ejected, and put back by the test.
    std::atomic<bool> present{true};
    std::atomic<int> ejected{0};
    // Passed on as the last field of the found drive. Raising it makes a card that never left its
    // reader look newly mounted.
    std::atomic<int> mount{1};  // a new one: put back
    // copy is not replaced here, unlike in the throttle test, so the card's files really are read
    // and written.
    tarnlow::engine::MonitorServices services;
    services.discover = [&](const tarnlow::settings::Json& drives) {
      std::vector<tarnlow::platform::DriveMatch> found;
      if (present)
        found.push_back({card.string(), "EOS_R5", drives["EOS_R5"], std::to_string(mount.load())});
      return found;
    };
    services.eject = [&](const std::string&) {
      present = false;
      ++ejected;
      return true;
    };
    services.poll_pause = 50ms;
    tarnlow::ui::DashboardPage* dashboard = gui.dashboard_page();
    dashboard->set_monitor_services(services);
    dashboard->toggle_monitoring();
    ProgressPanel* panel = dashboard->progress_panel;
    QTRY_VERIFY_WITH_TIMEOUT(!panel->lbl_result->text().isEmpty(), 20000);
    QCOMPARE(colour(panel->lbl_result), QString("green"));
    // Only the beginning and the end of the line are compared, since the time and speed between
    // them vary from run to run.
    QVERIFY2(panel->lbl_result->text().startsWith("EOS_R5: 3 files, 6.0 MB verified to 1 "
                                                  "destination in "),
             qPrintable(panel->lbl_result->text()));
    QVERIFY(panel->lbl_result->text().endsWith("Card ejected."));
    // Whether the card may be formatted: with the result, and as the
    // cameras table's Verification tooltip (kept with the drive's record).
    const QString safe =
        "EOS_R5 is safe to format: every one of its 3 files has a verified copy in 1 destination.";
    QCOMPARE(panel->lbl_verdict->text(), safe);
    QCOMPARE(colour(panel->lbl_verdict), QString("green"));
    QCOMPARE(gui.settings_page()->tree->topLevelItem(0)->toolTip(6), safe);
    QVERIFY(store.settings.get("drive_metadata")["EOS_R5"]["safe_to_format"] ==
            tarnlow::settings::Json(safe.toStdString()));
    // Every byte of the card read twice: for the copy and to verify it.
    QCOMPARE(panel->lbl_counts->text(), QString("3 of 3 files · 12.0 MB of 12.0 MB"));
    QCOMPARE(gui.windowTitle(), QString("Tarnlow v1.3.2"));
    QVERIFY(std::any_of(titles.begin(), titles.end(),
                        [](const QString& t) { return t.endsWith("% \u2014 Tarnlow v1.3.2"); }));

    // The same card again into a destination that cannot be made.
    std::filesystem::remove_all(good);
    tarnlow::testing::qexpect_ok(store.settings.set(
        "target_drives", {{"EOS_R5", {good.string(), (store.dir / "blocked" / "x").string()}}}));
    present = true;
    // The label still shows the first card's green result, so waiting for red is what tells the
    // new result from the old one.
    QTRY_VERIFY_WITH_TIMEOUT(colour(panel->lbl_result) == "red", 20000);
    // Still 1 from the first card: a card with a failed destination is left in its reader.
    QCOMPARE(ejected.load(), 1);
    QVERIFY2(panel->lbl_result->text().contains("could not be used"),
             qPrintable(panel->lbl_result->text()));
    const QString not_safe = "EOS_R5 is not safe to format: 1 destination could not be used.";
    QCOMPARE(panel->lbl_verdict->text(), not_safe);
    QCOMPARE(colour(panel->lbl_verdict), QString("red"));
    QCOMPARE(gui.settings_page()->tree->topLevelItem(0)->toolTip(6), not_safe);
    QVERIFY(!panel->btn_first_error->isHidden());
    // The click selects the error's line in the log view, so the selection shows which entry the
    // button led to.
    panel->btn_first_error->click();
    const QString selected = dashboard->txt_log->text_widget->textCursor().selectedText();
    QVERIFY2(selected.contains("blocked"), qPrintable(selected));

    // Desktop Notifications off: a third card, and no notification of it.
    tarnlow::testing::qexpect_ok(store.settings.set("desktop_notifications", false));
    // A single fresh destination that can be created, so this run can end green again after the
    // red one.
    tarnlow::testing::qexpect_ok(
        store.settings.set("target_drives", {{"EOS_R5", {(store.dir / "third").string()}}}));
    // The failed card was not ejected and is still present; without a new mount value the loop
    // would have no sign that it is to be copied again.
    ++mount;
    QTRY_VERIFY_WITH_TIMEOUT(ejected.load() == 2, 20000);
    // A second wait, because the monitor thread raises the eject count before the window has
    // received the outcome.
    QTRY_COMPARE_WITH_TIMEOUT(colour(panel->lbl_result), QString("green"), 5000);
    dashboard->toggle_monitoring();
    QTRY_VERIFY_WITH_TIMEOUT(!dashboard->monitor_thread_running(), 10000);

    // One notification for each card while the switch was on.
    QTRY_COMPARE_WITH_TIMEOUT(bus.shown().size(), std::size_t{2}, 5000);
    // Title and text are separated by a tab in what the bus recorded, and the entries stand in the
    // order of the cards.
    QVERIFY(bus.shown()[0].starts_with("EOS_R5: done\tEOS_R5: 3 files"));
    QVERIFY(bus.shown()[1].starts_with("EOS_R5: failed\tEOS_R5 failed: "));
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
};

}  // namespace

QTEST_MAIN(ProgressPanelTest)
#include "progress_panel_test.moc"
