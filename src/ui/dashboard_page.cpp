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

#include "settings/log.h"
#include "ui/rounded_frame.h"
#include "ui/status_text.h"

namespace tarnlow::ui {
namespace {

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
        settings_, callbacks_(), [post, this] { (*post)([this] { on_monitor_thread_ended(); }); },
        monitor_services_);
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

void DashboardPage::on_monitor_thread_ended() {
  if (!is_running_) btn_start->setEnabled(true);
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
  if (line.level == log::Level::kError) format.setForeground(QColor(0xd3, 0x2f, 0x2f));
  // A message of several lines keeps them, as the log file does.
  const QStringList pieces = QString::fromStdString(line.text).split(QLatin1Char('\n'));
  for (qsizetype i = 0; i < pieces.size(); ++i) {
    if (i > 0) cursor.insertBlock();
    cursor.insertText(pieces[i], format);
  }
}

}  // namespace tarnlow::ui
