#include "ui/dashboard_page.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindow>

#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <string>
#include <vector>

#include "log/log.h"
#include "ui/progress_text.h"
#include "ui/rounded_frame.h"
#include "ui/status_text.h"

namespace tarnlow::ui {
namespace {

// "HH:MM:SS: " before each message of the Activity Log.
constexpr std::size_t kClockPrefix = 10;

void set_role(QPushButton* button, const char* role) {
  button->setProperty("role", QString::fromLatin1(role));
}

}  // namespace

DashboardPage::DashboardPage(std::shared_ptr<settings::SettingsManager> settings,
                             std::shared_ptr<UiPost> post,
                             std::function<engine::MonitorCallbacks()> callbacks, QWidget* parent)
    : QWidget(parent),
      settings_(std::move(settings)),
      post_(std::move(post)),
      callbacks_(std::move(callbacks)) {
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(10, 10, 10, 10);
  btn_start = new QPushButton(QStringLiteral("Start Monitoring"), this);
  set_role(btn_start, "Action");
  const QSize hint = btn_start->sizeHint();
  btn_start->setMinimumSize(hint.width() + 10, hint.height() + 2);
  connect(btn_start, &QPushButton::clicked, this, &DashboardPage::toggle_monitoring);
  row->addWidget(btn_start);
  lbl_status = new QLabel(this);
  lbl_status->setContentsMargins(15, 0, 15, 0);
  set_status(lbl_status, QStringLiteral("Status: Idle"), QStringLiteral("red"), dark_);
  row->addWidget(lbl_status);
  row->addStretch(1);
  page->addLayout(row);

  progress_panel = new ProgressPanel(this);
  progress_panel->on_percent = [this](std::optional<int> percent) {
    if (hooks_.show_percent) hooks_.show_percent(percent);
  };
  progress_panel->on_first_error = [this] { show_first_error(); };
  page->addWidget(progress_panel);

  auto* group = new QGroupBox(QStringLiteral("Activity Log"), this);
  auto* group_layout = new QVBoxLayout(group);
  group_layout->setContentsMargins(5, 5, 5, 5);
  txt_log = new RoundedText(group);
  txt_log->text_widget->setReadOnly(true);
  // A monitor left on for weeks must not fill the memory: the view keeps
  // the newest lines, the log file keeps every one.
  txt_log->text_widget->setMaximumBlockCount(kActivityLogLines);
  group_layout->addWidget(txt_log);
  auto* group_box = new QHBoxLayout;
  group_box->setContentsMargins(10, 0, 10, 10);
  group_box->addWidget(group);
  page->addLayout(group_box, 1);

  activity_log_ = log::attach_activity_log();
  log_timer_ = new QTimer(this);
  log_timer_->setInterval(100);
  connect(log_timer_, &QTimer::timeout, this, &DashboardPage::poll_log_queue);
  poll_log_queue();
  log_timer_->start();
}

DashboardPage::~DashboardPage() {
  // Its callbacks cannot reach the window now: the window's post is closed.
  runner_.request_stop(engine::MonitorStop::Strength::kAtOnce);
  if (activity_log_) log::remove_output(activity_log_);
}

void DashboardPage::set_palette(const Palette& palette) {
  dark_ = palette.dark;
  txt_log->set_colors(palette.log_surround, palette.log_area, palette.log_text, palette.log_border);
  restyle_status(lbl_status, dark_);
  progress_panel->set_palette(palette);
}

void DashboardPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  show_waiting();  // the cards may have changed under Settings
}

void DashboardPage::show_waiting() {
  progress_panel->show_waiting(
      is_running_ ? QString::fromStdString(waiting_text(settings_->get("target_drives")))
                  : QString());
}

void DashboardPage::show_monitoring_state() {
  if (is_running_) {
    btn_start->setText(QStringLiteral("Stop Monitoring"));
    set_role(btn_start, "Stop");
    set_status(lbl_status, QStringLiteral("Status: Monitoring..."), QStringLiteral("green"), dark_);
  } else {
    btn_start->setText(QStringLiteral("Start Monitoring"));
    set_role(btn_start, "Action");
    set_status(lbl_status, QStringLiteral("Status: Idle"), QStringLiteral("red"), dark_);
  }
  show_waiting();
  // Restyles the button for its new role.
  btn_start->style()->unpolish(btn_start);
  btn_start->style()->polish(btn_start);
}

void DashboardPage::toggle_monitoring() {
  if (!is_running_) {
    // At most one monitor thread: while the last one is ending the button
    // is disabled, and a timer's start waits for the user. Once the thread
    // has said it ended, it is moments from its end.
    if (runner_.running() && !runner_.finish(std::chrono::milliseconds(100))) return;
    is_running_ = true;
    show_monitoring_state();
    // Every callback goes through the window's post: one that comes after
    // the window (a thread stuck on a dead card wakes late) does nothing.
    const std::shared_ptr<UiPost> post = post_;
    log::root().info("Starting monitoring service...");
    runner_.start(
        settings_, monitor_callbacks(),
        [post, this] { (*post)([this] { on_monitor_thread_ended(); }); }, monitor_services_);
    btn_start->setEnabled(true);
    return;
  }
  is_running_ = false;
  runner_.request_stop(engine::MonitorStop::Strength::kAfterPoll);
  show_monitoring_state();
  // Enabled again when the thread has ended (the drives of the poll under
  // way are finished first).
  btn_start->setEnabled(!runner_.running());
  log::root().info("Signaled monitoring thread to stop. It will stop shortly.");
}

void DashboardPage::stop_at_once(std::chrono::milliseconds wait) {
  if (!runner_.running()) return;
  log::root().info("Closing: monitoring stops at once; a copy under way is cancelled.");
  runner_.request_stop(engine::MonitorStop::Strength::kAtOnce);
  runner_.finish(wait);
}

engine::MonitorCallbacks DashboardPage::monitor_callbacks() {
  engine::MonitorCallbacks callbacks = callbacks_();
  const std::shared_ptr<UiPost> post = post_;
  // The job never waits for the window: the newest report waits in the
  // mailbox, and one post at a time asks the window to take it.
  callbacks.progress_callback = [post, this, mailbox = mailbox_](const engine::JobProgress& now) {
    if (mailbox->put(now)) (*post)([this] { take_progress(); });
  };
  callbacks.card_done = [post, this](const engine::CardOutcome& outcome) {
    (*post)([this, outcome] { on_card_done(outcome); });
  };
  return callbacks;
}

void DashboardPage::take_progress() {
  using namespace std::chrono_literals;
  const auto now = std::chrono::steady_clock::now();
  const auto since = now - progress_shown_;
  if (since < 100ms) {
    // The report stays in the mailbox, which sends no other post meanwhile.
    if (!progress_timer_set_) {
      progress_timer_set_ = true;
      QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(100ms - since) + 1ms,
                         this, [this] {
                           progress_timer_set_ = false;
                           take_progress();
                         });
    }
    return;
  }
  const std::optional<engine::JobProgress> progress = mailbox_->take();
  if (!progress) return;
  progress_shown_ = now;
  progress_panel->show_progress(*progress, now);
}

void DashboardPage::show_newest_progress() {
  if (const std::optional<engine::JobProgress> progress = mailbox_->take()) {
    progress_shown_ = std::chrono::steady_clock::now();
    progress_panel->show_progress(*progress, progress_shown_);
  }
  poll_log_queue();
}

void DashboardPage::on_card_done(const engine::CardOutcome& outcome) {
  show_newest_progress();
  progress_panel->show_outcome(outcome);
  if (hooks_.card_verdict && !outcome.results.empty() &&
      !outcome.results.front().format_verdict.line.empty()) {
    hooks_.card_verdict(outcome.label, outcome.results.front().format_verdict.line);
  }
  tell_card_finished();
}

void DashboardPage::tell_card_finished() {
  if (!first_error_) progress_panel->btn_first_error->hide();
  show_waiting();
  if (hooks_.card_finished) {
    hooks_.card_finished(progress_panel->lbl_card->text(), progress_panel->lbl_result->text(),
                         progress_panel->result_failed());
  }
}

bool DashboardPage::show_first_error() {
  if (!first_error_ || first_error_->isNull()) return false;
  QTextCursor line = *first_error_;
  line.movePosition(QTextCursor::StartOfBlock);
  line.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  if (!line.hasSelection()) return false;
  txt_log->text_widget->setTextCursor(line);
  txt_log->text_widget->ensureCursorVisible();
  txt_log->text_widget->setFocus();
  return true;
}

void DashboardPage::on_monitor_thread_ended() {
  if (!is_running_) btn_start->setEnabled(true);
  show_newest_progress();
  // A card still under way was abandoned by a stop at once.
  if (progress_panel->card_under_way()) {
    progress_panel->show_interrupted();
    tell_card_finished();
  }
  show_waiting();
}

void DashboardPage::poll_log_queue() {
  if (!activity_log_) return;
  const std::vector<log::ActivityLine> lines = activity_log_->drain();
  if (lines.empty()) return;
  for (const auto& line : lines) append_log_line(line);
  QScrollBar* scroll = txt_log->text_widget->verticalScrollBar();
  scroll->setValue(scroll->maximum());
}

void DashboardPage::append_log_line(const log::ActivityLine& line) {
  QTextDocument* document = txt_log->text_widget->document();
  QTextCursor cursor(document);
  cursor.movePosition(QTextCursor::End);
  if (!document->isEmpty()) cursor.insertBlock();
  QTextCharFormat format;
  // A card's lines start with the monitor's word that it found the card:
  // its first ERROR line is looked for from there, in the log's own order.
  const std::string_view message =
      std::string_view(line.text).substr(std::min(line.text.size(), kClockPrefix));
  if (message.starts_with("Drive detected: ")) first_error_.reset();
  if (line.level == log::Level::kError) {
    format.setForeground(QColor(0xd3, 0x2f, 0x2f));
    if (!first_error_) {
      first_error_ = cursor;
      first_error_->setKeepPositionOnInsert(true);  // at the line's start, whatever follows
    }
  }
  // A message of several lines keeps them, as the log file does.
  const QStringList pieces = QString::fromStdString(line.text).split(QLatin1Char('\n'));
  for (qsizetype i = 0; i < pieces.size(); ++i) {
    if (i > 0) cursor.insertBlock();
    cursor.insertText(pieces[i], format);
  }
}

}  // namespace tarnlow::ui
