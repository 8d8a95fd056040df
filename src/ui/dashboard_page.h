// The Dashboard: starting and stopping the monitor thread, its state, and
// the Activity Log.
//
// Runs on the user-interface thread; the monitor thread's callbacks are
// the window's (they post to it), handed over at each start.
#pragma once

#include <QWidget>

#include <QTextCursor>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "engine/monitor.h"
#include "engine/monitor_runner.h"
#include "log/activity_log.h"
#include "settings/settings_manager.h"
#include "ui/progress_mailbox.h"
#include "ui/progress_panel.h"
#include "ui/rounded_frame.h"
#include "ui/theme.h"
#include "ui/ui_post.h"

class QLabel;
class QPushButton;
class QTimer;

namespace tarnlow::ui {

// What the window does with a card's progress and end.
struct DashboardHooks {
  // The percent of the card under way; none when no card is.
  std::function<void(std::optional<int> percent)> show_percent;
  // A card's end: its label, its result line and whether it failed.
  std::function<void(const QString& label, const QString& result, bool failed)> card_finished;
  // Whether the card may be formatted, once its job has judged it.
  std::function<void(const std::string& label, const std::string& verdict)> card_verdict;
};

class DashboardPage : public QWidget {
 public:
  // The Activity Log view keeps this many lines; the log file keeps all.
  static constexpr int kActivityLogLines = 10000;

  // The store is shared with the monitor thread, which may outlive the
  // window when a card's read never returns. callbacks: what the monitor
  // loop calls, made afresh at each start; post: the window's guard.
  DashboardPage(std::shared_ptr<settings::SettingsManager> settings, std::shared_ptr<UiPost> post,
                std::function<engine::MonitorCallbacks()> callbacks, QWidget* parent = nullptr);
  // Stops the monitor thread and waits for it (unless a close already
  // waited in vain).
  ~DashboardPage() override;

  // Flips between Idle and Monitoring.
  void toggle_monitoring();
  // Closing: monitoring stops at once and a copy under way is cancelled;
  // waits at most wait for the thread.
  void stop_at_once(std::chrono::milliseconds wait);
  bool is_running() const noexcept { return is_running_; }
  // Whether a monitor thread is still running (it may be ending).
  bool monitor_thread_running() const { return runner_.running(); }
  // Test seam: what the next monitor loop calls out to.
  void set_monitor_services(engine::MonitorServices services) {
    monitor_services_ = std::move(services);
  }
  // Moves the queued log lines into the Activity Log; the timer calls it
  // every 100 ms.
  void poll_log_queue();
  void set_palette(const Palette& palette);
  void set_hooks(DashboardHooks hooks) { hooks_ = std::move(hooks); }
  // Selects the first ERROR line of the last card in the Activity Log;
  // false when it has none (or it left the view).
  bool show_first_error();

  QPushButton* btn_start = nullptr;
  QLabel* lbl_status = nullptr;
  ProgressPanel* progress_panel = nullptr;
  RoundedText* txt_log = nullptr;  // the Activity Log

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The monitor loop's callbacks: the window's, and the panel's.
  engine::MonitorCallbacks monitor_callbacks();
  void show_monitoring_state();
  void show_waiting();
  void on_monitor_thread_ended();
  void on_card_done(const engine::CardOutcome& outcome);
  // At once: the mailbox's report (a card's last) and the log's lines.
  void show_newest_progress();
  // The card's result is shown: its button, the waiting line, the window.
  void tell_card_finished();
  // Shows the newest progress, at most every 100 ms.
  void take_progress();
  void append_log_line(const log::ActivityLine& line);

  std::shared_ptr<settings::SettingsManager> settings_;
  std::shared_ptr<UiPost> post_;
  std::function<engine::MonitorCallbacks()> callbacks_;
  bool dark_ = false;
  bool is_running_ = false;
  engine::MonitorRunner runner_;
  engine::MonitorServices monitor_services_;
  std::shared_ptr<log::ActivityLog> activity_log_;
  QTimer* log_timer_ = nullptr;
  DashboardHooks hooks_;
  std::shared_ptr<ProgressMailbox> mailbox_ = std::make_shared<ProgressMailbox>();
  std::chrono::steady_clock::time_point progress_shown_{};
  bool progress_timer_set_ = false;
  // The first ERROR line since a card was found (a cursor follows its line
  // as the view trims old lines).
  std::optional<QTextCursor> first_error_;
};

}  // namespace tarnlow::ui
