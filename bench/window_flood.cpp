// The Activity Log under a flood, in the real window: engine threads log
// lines at a steady rate while monitoring runs with no card, and we measure
// how long the user-interface event loop ever stalls, how long each line
// takes from its log call to the screen, and the memory over the flood.
//
// With --card-mb, a card of that many MiB (8 MiB files) is inserted as the
// flood starts and copied, verified, into the window's progress panel.
//
// Usage: tarnlow-window-flood [--rate LINES_PER_S] [--seconds S] [--threads N]
//                             [--card-mb MIB]
// Run it on a display (the benchmark script starts Xvfb). Prints one JSON
// object.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench_checks.h"
#include "engine/monitor.h"
#include "log/log.h"
#include "settings/settings_manager.h"
#include "ui/dashboard_page.h"
#include "ui/rounded_frame.h"
#include "ui/tarnlow_gui.h"

namespace {

using Clock = std::chrono::steady_clock;

long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}

struct Flood {
  std::size_t threads = 2;
  std::size_t per_thread = 0;
  // Per thread and line: when it was logged and when it was first painted.
  std::vector<std::vector<Clock::time_point>> logged, shown;
  std::vector<std::size_t> shown_count;  // per thread, its first lines shown

  void mark_painted(const QPlainTextEdit* view) {
    // The newest line of each thread now on the screen; lines of one thread
    // reach the view in their order. Counted from 1; 0 is none.
    std::vector<std::size_t> newest(threads, 0);
    std::size_t found = 0;
    const QTextDocument* document = view->document();
    for (QTextBlock block = document->lastBlock(); block.isValid() && found < threads;
         block = block.previous()) {
      const QString text = block.text();
      const qsizetype at = text.indexOf(QLatin1String("flood "));
      if (at < 0) continue;
      std::size_t thread = 0, line = 0;
      if (std::sscanf(text.mid(at).toLatin1().constData(), "flood %zu %zu", &thread, &line) != 2) {
        continue;
      }
      if (thread >= threads || line >= per_thread || newest[thread] != 0) continue;
      newest[thread] = line + 1;
      ++found;
    }
    const Clock::time_point now = Clock::now();
    for (std::size_t t = 0; t < threads; ++t) {
      for (std::size_t k = shown_count[t]; k < newest[t]; ++k) shown[t][k] = now;
      shown_count[t] = std::max(shown_count[t], newest[t]);
    }
  }
};

class PaintWatch : public QObject {
 public:
  PaintWatch(Flood& flood, QPlainTextEdit* view) : QObject(view), flood_(flood), view_(view) {
    view->viewport()->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      // After this paint has been flushed.
      QMetaObject::invokeMethod(
          this, [this] { flood_.mark_painted(view_); }, Qt::QueuedConnection);
    }
    return false;
  }

 private:
  Flood& flood_;
  QPlainTextEdit* view_;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size() - 1));
  return values[at];
}

}  // namespace

int main(int argc, char** argv) {
  int rate = 2000;
  int seconds = 10;
  int card_mb = 0;
  Flood flood;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--rate") rate = std::atoi(argv[i + 1]);
    if (flag == "--seconds") seconds = std::atoi(argv[i + 1]);
    if (flag == "--threads") flood.threads = static_cast<std::size_t>(std::atoi(argv[i + 1]));
    if (flag == "--card-mb") card_mb = std::atoi(argv[i + 1]);
  }
  if (rate <= 0 || seconds <= 0 || flood.threads == 0) return 2;
  flood.per_thread =
      static_cast<std::size_t>(rate) * static_cast<std::size_t>(seconds) / flood.threads;
  flood.logged.assign(flood.threads, std::vector<Clock::time_point>(flood.per_thread));
  flood.shown.assign(flood.threads, std::vector<Clock::time_point>(flood.per_thread));
  flood.shown_count.assign(flood.threads, 0);

  // A home of its own: settings, the log file.
  char folder_template[] = "/tmp/tarnlow-flood-XXXXXX";
  const std::filesystem::path folder = ::mkdtemp(folder_template);
  std::filesystem::current_path(folder);
  tarnlow::settings::SettingsManager settings(
      folder / "settings.json",
      tarnlow::settings::default_settings({.macos = false, .home = folder, .base_dir = folder}));
  tarnlow::bench::require(
      settings.set("target_drives", {{"NO_SUCH_CARD", {(folder / "backup").string()}}}),
      "storing a setting");
  tarnlow::bench::require(settings.set("sound_notifications", false), "storing a setting");
  tarnlow::bench::require(settings.set("desktop_notifications", false), "storing a setting");
  tarnlow::log::init_logging(folder / "logs");
  const std::filesystem::path card = folder / "card";
  for (int mb = 0; mb < card_mb; mb += 8) {
    std::filesystem::create_directories(card / "DCIM");
    std::ofstream file(card / "DCIM" / ("MVI_" + std::to_string(1000 + mb / 8) + ".MOV"),
                       std::ios::binary);
    const std::string piece(1 << 20, static_cast<char>('a' + mb % 26));
    for (int i = 0; i < 8; ++i) file << piece;
  }
  std::atomic<bool> card_in{false};

  QApplication app(argc, argv);
  tarnlow::ui::TarnlowGUI gui(settings);
  if (card_mb > 0) {
    tarnlow::engine::MonitorServices services;
    services.discover = [&card_in, &card](const tarnlow::settings::Json& drives) {
      std::vector<tarnlow::platform::DriveMatch> found;
      if (card_in) found.push_back({card.string(), "NO_SUCH_CARD", drives["NO_SUCH_CARD"], "1"});
      return found;
    };
    services.eject = [&card_in](const std::string&) { return !(card_in = false); };
    services.poll_pause = std::chrono::milliseconds(200);
    gui.dashboard_page()->set_monitor_services(services);
  }
  int bar_updates = 0;
  QObject::connect(gui.dashboard_page()->progress_panel->bar_progress, &QProgressBar::valueChanged,
                   [&bar_updates] { ++bar_updates; });
  gui.show();
  new PaintWatch(flood, gui.dashboard_page()->txt_log->text_widget);
  gui.dashboard_page()->toggle_monitoring();  // monitoring, with no card in any reader

  // The event loop's pulse: a 5 ms timer; a gap beyond that is a stall.
  QElapsedTimer pulse;
  double longest_gap_ms = 0;
  int gaps_over_50 = 0;
  bool flooding = false;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const double gap = static_cast<double>(pulse.nsecsElapsed()) / 1e6;
    pulse.restart();
    if (!flooding) return;
    longest_gap_ms = std::max(longest_gap_ms, gap);
    if (gap > 50) ++gaps_over_50;
  });
  pulse.start();
  tick.start(5);

  long rss_before_kib = 0;
  std::vector<std::thread> loggers;
  QTimer::singleShot(2000, [&] {
    rss_before_kib = status_kib("VmRSS:");
    flooding = true;
    card_in = card_mb > 0;
    pulse.restart();
    const Clock::time_point start = Clock::now();
    const auto period =
        std::chrono::nanoseconds(1'000'000'000LL * static_cast<long long>(flood.threads) / rate);
    for (std::size_t t = 0; t < flood.threads; ++t) {
      loggers.emplace_back([&flood, t, start, period] {
        // The threads take turns, so that lines come evenly.
        const auto offset =
            period * static_cast<long long>(t) / static_cast<long long>(flood.threads);
        for (std::size_t k = 0; k < flood.per_thread; ++k) {
          std::this_thread::sleep_until(start + offset + period * static_cast<long long>(k));
          flood.logged[t][k] = Clock::now();
          tarnlow::log::engine().info("flood {} {}", t, k);
        }
      });
    }
  });
  QTimer::singleShot(2000 + seconds * 1000 + 1000, [&] {
    flooding = false;
    QApplication::quit();
  });
  QApplication::exec();
  for (auto& logger : loggers) logger.join();

  std::vector<double> latency_ms;
  int never_shown = 0;
  for (std::size_t t = 0; t < flood.threads; ++t) {
    for (std::size_t k = 0; k < flood.per_thread; ++k) {
      if (flood.shown[t][k] == Clock::time_point{}) {
        ++never_shown;
        continue;
      }
      latency_ms.push_back(
          std::chrono::duration<double, std::milli>(flood.shown[t][k] - flood.logged[t][k])
              .count());
    }
  }
  const long rss_after_kib = status_kib("VmRSS:");
  std::printf(
      "{\"lines\": %d, \"rate\": %d, \"seconds\": %d, \"longest_stall_ms\": %.1f, "
      "\"stalls_over_50ms\": %d, \"latency_p50_ms\": %.1f, \"latency_p99_ms\": %.1f, "
      "\"latency_max_ms\": %.1f, \"never_shown\": %d, \"rss_before_mib\": %.1f, "
      "\"rss_after_mib\": %.1f, \"peak_rss_mib\": %.1f, \"card_mb\": %d, \"bar_updates\": %d, "
      "\"card_result\": \"%s\"}\n",
      static_cast<int>(flood.threads * flood.per_thread), rate, seconds, longest_gap_ms,
      gaps_over_50, percentile(latency_ms, 50), percentile(latency_ms, 99),
      percentile(latency_ms, 100), never_shown, static_cast<double>(rss_before_kib) / 1024,
      static_cast<double>(rss_after_kib) / 1024, static_cast<double>(status_kib("VmHWM:")) / 1024,
      card_mb, bar_updates,
      gui.dashboard_page()->progress_panel->lbl_result->text().toStdString().c_str());
  std::error_code ec;
  std::filesystem::current_path("/", ec);
  std::filesystem::remove_all(folder, ec);
  return never_shown == 0 ? 0 : 1;
}
