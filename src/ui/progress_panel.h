// The Dashboard's progress panel: the card being ingested (phase, files
// and bytes, the file under way, speed, time left, a bar, and each
// destination's own state), what Tarnlow waits for when no card is in, and
// the last card's result until the next card.
//
// The user-interface thread only; it is told, it never asks the engine.
#pragma once

#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "engine/job_progress.h"
#include "engine/monitor.h"
#include "progress/speed_meter.h"
#include "ui/theme.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QGridLayout;

namespace tarnlow::ui {

class ProgressPanel : public QWidget {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ProgressPanel(QWidget* parent = nullptr);

  // Monitoring on, no card in: what it waits for. Empty: monitoring off.
  void show_waiting(const QString& text);
  // A report of the card's job; a new label starts a new card.
  void show_progress(const engine::JobProgress& progress, Clock::time_point now);
  // The card's end: its result line, kept until the next card.
  void show_outcome(const engine::CardOutcome& outcome);
  // The card under way was abandoned (monitoring stopped at once).
  void show_interrupted();
  // Whether a card is under way (between its first report and its end).
  bool card_under_way() const noexcept { return under_way_; }
  // Whether the result shown is a failure (red).
  bool result_failed() const noexcept { return result_failed_; }
  // Percent of the card under way, none before its totals are known or
  // after its end; told to on_percent at each change.
  std::optional<int> percent() const noexcept { return percent_; }
  std::function<void(std::optional<int>)> on_percent;
  // The result's "Show First Error" button, offered when shown a failure.
  std::function<void()> on_first_error;
  void set_palette(const Palette& palette);

  QLabel* lbl_card = nullptr;   // the card's label
  QLabel* lbl_phase = nullptr;  // phase and file under way
  QLabel* lbl_percent = nullptr;
  QProgressBar* bar_progress = nullptr;  // thousandths of the card's reads
  QLabel* lbl_counts = nullptr;          // files and bytes
  QLabel* lbl_speed = nullptr;
  QLabel* lbl_time_left = nullptr;
  QLabel* lbl_waiting = nullptr;  // what monitoring waits for
  QLabel* lbl_result = nullptr;   // the last card's result
  QLabel* lbl_verdict = nullptr;  // whether that card may be formatted
  QPushButton* btn_first_error = nullptr;
  // One per destination when the card has several: name, bar, state.
  struct DestinationRow {
    QLabel* lbl_name = nullptr;
    QProgressBar* bar_files = nullptr;
    QLabel* lbl_state = nullptr;
  };
  std::vector<DestinationRow> destination_rows;

 private:
  void start_card(const engine::JobProgress& progress);
  void show_destinations(const engine::JobProgress& progress);
  void set_percent(std::optional<int> percent);
  // red: shown in red though nothing failed (the card is not safe to format).
  void show_result(const QString& text, bool failed, bool red = false);
  void set_live_visible(bool visible);

  bool dark_ = false;
  bool under_way_ = false;
  bool result_failed_ = false;
  std::optional<int> percent_;
  std::optional<engine::JobProgress> last_;
  progress::SpeedMeter meter_;
  // The card's reads while copying and verifying: the first and last
  // report's, for the average speed.
  std::optional<std::pair<Clock::time_point, std::uint64_t>> copy_first_, copy_last_;
  QWidget* live_ = nullptr;  // everything about the card under way
  QGridLayout* destinations_grid_ = nullptr;
};

}  // namespace tarnlow::ui
