// The Reports page's two costs, side by side with their anchors:
//  - one report page rendered at 1,200 px width in process, against
//    `mutool draw` rendering the same page to the same width, as a process
//    minus its start-up;
//  - refresh_reports over a folder of 5,000 reports, and the longest time
//    the event loop is held up while it runs.
//
// Usage: tarnlow-reports-bench [--rounds N] [--reports N] [--keep DIR]
// Runs offscreen (QT_QPA_PLATFORM=offscreen by default). --keep writes a
// few sample reports into DIR and leaves them there. Prints one JSON object.
#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "bench_checks.h"
#include "bench_timing.h"
#include "engine/transfer_report.h"
#include "log/log.h"
#include "settings/settings_manager.h"
#include "ui/pdf_pages.h"
#include "ui/reports_page.h"
#include "ui/tarnlow_gui.h"

namespace fs = std::filesystem;

namespace {

fs::path write_sample_report(const fs::path& folder, const std::string& label, int files) {
  tarnlow::engine::TransferStats stats;
  stats.files_copied = files;
  stats.files_skipped = files / 10;
  stats.files_verified = files;
  stats.bytes_copied = static_cast<std::uint64_t>(files) * std::uint64_t{24'000'000};
  stats.bytes_saved = static_cast<std::uint64_t>(files / 10) * std::uint64_t{24'000'000};
  stats.gps_count = files / 2;
  stats.type_counts.photo = files * 6 / 10;
  stats.type_counts.raw = files * 3 / 10;
  stats.type_counts.video = files - stats.type_counts.photo - stats.type_counts.raw;
  const fs::path path = tarnlow::engine::write_transfer_report(
      folder, stats, label, "/srv/Photos/" + label, files * 1.7, "PASSED", true);
  if (path.empty()) {
    std::fprintf(stderr, "the engine wrote no report into %s\n", folder.c_str());
    std::exit(1);
  }
  return path;
}

// One mutool process drawing page 1 of the PDF at width, once per copy,
// each copy opened as a document of its own (as each preview of ours
// opens its report).
double run_mutool(const fs::path& pdf, int width, int copies) {
  const std::string width_text = std::to_string(width);
  std::vector<const char*> argv = {"mutool", "draw", "-q", "-c", "rgb", "-w", width_text.c_str()};
  for (int i = 0; i < copies; ++i) {
    argv.push_back(pdf.c_str());
    argv.push_back("1");
  }
  argv.push_back(nullptr);
  timespec start{}, end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  // Its messages (it has no colour management) are of no interest.
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned =
      posix_spawnp(&pid, "mutool", &quiet, nullptr, const_cast<char* const*>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) {
    std::fprintf(stderr, "cannot start mutool\n");
    std::exit(1);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "mutool failed on %s\n", pdf.c_str());
    std::exit(1);
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  return static_cast<double>(end.tv_sec - start.tv_sec) +
         static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 21;
  int report_count = 5000;
  const char* keep = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--reports") == 0 && i + 1 < argc) {
      report_count = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc) {
      keep = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--rounds N] [--reports N] [--keep DIR]\n", argv[0]);
      return 2;
    }
  }
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);

  char pattern[] = "/tmp/tarnlow-reports-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const fs::path work = pattern;
  const fs::path sample = write_sample_report(work / "sample", "EOS_R5", 412);

  if (keep != nullptr) {
    const struct {
      const char* label;
      int files;
    } cards[] = {{"EOS_R5", 412}, {"A7 IV", 96}, {"GOPRO 12", 38}, {"FX30", 12}, {"EOS_R5", 180}};
    for (const auto& card : cards) write_sample_report(keep, card.label, card.files);
  }

  // Rendering, each render opening the document again as every preview and
  // resize does. Ours: in process, with a context that has rendered before.
  // The anchor: one mutool process drawing the page from k documents
  // against one drawing it from 1; the difference over k - 1 is its cost a
  // document with the start-up taken out exactly. (One process against one
  // drawing a blank page was tried: a process's time varies by more than
  // the page costs.) For reference, ours with a fresh context, as at the
  // first preview of a session.
  constexpr int kWidth = 1200;
  constexpr int kCopies = 21;
  // The first renderer loads the module that holds MuPDF: once a process.
  QElapsedTimer load_timer;
  load_timer.start();
  tarnlow::ui::PdfRenderer warm_renderer;
  const double module_load = seconds_of(load_timer);
  (void)warm_renderer.render_pages(sample.string(), kWidth);
  std::vector<double> ours_cold, ours_warm, mutool_one, mutool_many;
  int pixels_wide = 0;
  for (int round = 0; round < rounds; ++round) {
    {
      QElapsedTimer timer;
      timer.start();
      tarnlow::ui::PdfRenderer fresh;
      const std::vector<QPixmap> pages = fresh.render_pages(sample.string(), kWidth);
      ours_cold.push_back(seconds_of(timer));
      pixels_wide = pages.at(0).width();
    }
    {
      QElapsedTimer timer;
      timer.start();
      const std::vector<QPixmap> pages = warm_renderer.render_pages(sample.string(), kWidth);
      ours_warm.push_back(seconds_of(timer));
    }
    mutool_one.push_back(run_mutool(sample, kWidth, 1));
    mutool_many.push_back(run_mutool(sample, kWidth, kCopies));
  }
  const double mutool_each = (median(mutool_many) - median(mutool_one)) / (kCopies - 1);

  // Refreshing a folder of reports: copies of the sample under report names.
  const fs::path folder = work / "reports";
  fs::create_directories(folder);
  for (int i = 0; i < report_count; ++i) {
    char name[96];
    std::snprintf(name, sizeof name, "2026-%02d-%02d_transfer_report_CARD_%d.pdf", 1 + i % 12,
                  1 + i % 28, i);
    fs::copy_file(sample, folder / name);
  }
  tarnlow::settings::SettingsManager settings(
      work / "settings.json",
      tarnlow::settings::default_settings({.macos = false, .home = work, .base_dir = work}));
  tarnlow::bench::require(settings.set("report_directory", folder.string()), "storing a setting");
  tarnlow::bench::require(settings.set("target_drives", {{"CARD", {(work / "backup").string()}}}),
                          "storing a setting");
  tarnlow::ui::TarnlowGUI gui(settings);
  gui.notebook->setCurrentWidget(gui.tab_reports);  // the page is made when first shown
  std::vector<double> refresh;
  double longest_stall = 0;
  for (int round = 0; round < rounds; ++round) {
    // A 5 ms timer stands for the user: the longest gap between its ticks
    // while the refresh runs is how long the window could not answer.
    QElapsedTimer since_tick;
    since_tick.start();
    double stall = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      stall = std::max(stall, static_cast<double>(since_tick.nsecsElapsed()) / 1e9);
      since_tick.restart();
    });
    ticker.start(5);
    QTimer::singleShot(20, [&] {
      QElapsedTimer timer;
      timer.start();
      gui.reports_page()->refresh_reports();
      refresh.push_back(seconds_of(timer));
    });
    QTimer::singleShot(80, &app, &QApplication::quit);
    app.exec();
    longest_stall = std::max(longest_stall, stall);
  }
  const int rows = gui.reports_page()->report_tree->topLevelItemCount();
  fs::remove_all(work);
  if (rows != report_count || pixels_wide != kWidth) {
    std::fprintf(stderr, "wrong result: %d rows, page %d px wide\n", rows, pixels_wide);
    return 1;
  }

  std::printf(
      "{\"module_load_s\": %.4f, \"render_width\": %d, \"rounds\": %d, "
      "\"render_ours_s\": %.5f, \"render_mutool_s\": %.5f, \"render_ratio\": %.3f, "
      "\"first_render_ours_s\": %.5f, \"reports\": %d, \"refresh_s\": %.4f, "
      "\"refresh_max_s\": %.4f, \"longest_ui_stall_s\": %.4f}\n",
      module_load, kWidth, rounds, median(ours_warm), mutool_each, median(ours_warm) / mutool_each,
      median(ours_cold), report_count, median(refresh),
      *std::max_element(refresh.begin(), refresh.end()), longest_stall);
  return 0;
}
