// The Dashboard: starting and stopping the monitor, the drives' statuses,
// and bringing the window forward when a card arrives.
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

#include <ctime>

#include "settings/log.h"
#include "settings/os.h"
#include "ui/atlas_page.h"
#include "ui/reports_page.h"
#include "ui/status_tags.h"
#include "ui/status_text.h"
#include "ui/tarnlow_gui.h"

namespace tarnlow::ui {
namespace {

void set_role(QPushButton* button, const char* role) {
  button->setProperty("role", QString::fromLatin1(role));
}

std::string local_minute_now() {
  std::tm tm{};
  if (!local_time(std::time(nullptr), &tm)) return "Never";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
  return text;
}

}  // namespace

void TarnlowGUI::setup_dashboard() {
  auto* page = new QVBoxLayout(tab_dashboard);
  page->setContentsMargins(0, 0, 0, 0);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(10, 10, 10, 10);
  btn_start = new QPushButton(QStringLiteral("Start Monitoring"), tab_dashboard);
  set_role(btn_start, "Action");
  const QSize hint = btn_start->sizeHint();
  btn_start->setMinimumSize(hint.width() + 10, hint.height() + 2);
  connect(btn_start, &QPushButton::clicked, this, &TarnlowGUI::toggle_monitoring);
  row->addWidget(btn_start);
  lbl_status = new QLabel(tab_dashboard);
  lbl_status->setContentsMargins(15, 0, 15, 0);
  set_status(lbl_status, QStringLiteral("Status: Idle"), QStringLiteral("red"),
             theme_palette().dark);
  row->addWidget(lbl_status);
  row->addStretch(1);
  page->addLayout(row);

  auto* group = new QGroupBox(QStringLiteral("Activity Log"), tab_dashboard);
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
}

void TarnlowGUI::show_monitoring_state() {
  if (is_running_) {
    btn_start->setText(QStringLiteral("Stop Monitoring"));
    set_role(btn_start, "Stop");
    set_status(lbl_status, QStringLiteral("Status: Monitoring..."), QStringLiteral("green"),
               theme_palette().dark);
  } else {
    btn_start->setText(QStringLiteral("Start Monitoring"));
    set_role(btn_start, "Action");
    set_status(lbl_status, QStringLiteral("Status: Idle"), QStringLiteral("red"),
               theme_palette().dark);
  }
  // Restyles the button for its new role.
  btn_start->style()->unpolish(btn_start);
  btn_start->style()->polish(btn_start);
}

void TarnlowGUI::toggle_monitoring() {
  assert_ui_thread();
  if (!is_running_) {
    // At most one monitor thread: while the last one is ending the button
    // is disabled, and a timer's start waits for the user. Once the thread
    // has said it ended, it is moments from its end.
    if (runner_.running() && !runner_.finish(std::chrono::milliseconds(100))) return;
    is_running_ = true;
    show_monitoring_state();
    // Every callback goes through the window's post: one that comes after
    // the window (a thread stuck on a dead card wakes late) does nothing.
    const std::shared_ptr<UiPost> post = ui_post_.get();
    engine::MonitorCallbacks callbacks;
    callbacks.on_drive_detected = [post, this](const platform::DriveMatch&) {
      (*post)([this] { focus_window(); });
    };
    callbacks.status_callback = [post, this](const std::string& label, engine::DriveStatus status,
                                             std::optional<std::int64_t> files,
                                             std::optional<engine::Verification> verification) {
      post_drive_status(*post, this, label, status, files, verification);
    };
    log::root().info("Starting monitoring service...");
    runner_.start(
        settings_owner_, std::move(callbacks),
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

void TarnlowGUI::on_monitor_thread_ended() {
  if (!is_running_) btn_start->setEnabled(true);
}

void TarnlowGUI::update_drive_status_threadsafe(const std::string& label,
                                                engine::DriveStatus status,
                                                std::optional<std::int64_t> files_imported,
                                                std::optional<engine::Verification> verification) {
  post_drive_status(*ui_post_.get(), this, label, status, files_imported, verification);
}

void TarnlowGUI::post_drive_status(const UiPost& post, TarnlowGUI* window, const std::string& label,
                                   engine::DriveStatus status,
                                   std::optional<std::int64_t> files_imported,
                                   std::optional<engine::Verification> verification) {
  std::optional<std::string> word;
  if (verification) word = std::string(engine::verification_word(*verification));
  post([window, label, status_msg = std::string(engine::status_word(status)), files_imported,
        word] { window->_apply_drive_status(label, status_msg, files_imported, word); });
}

void TarnlowGUI::focus_window_threadsafe(const platform::DriveMatch&) {
  (*ui_post_.get())([this] { focus_window(); });
}

void TarnlowGUI::_apply_drive_status(const std::string& label, const std::string& status_msg,
                                     std::optional<std::int64_t> files_imported,
                                     std::optional<std::string> verification) {
  assert_ui_thread();
  settings::Json metadata = settings_.get("drive_metadata", settings::Json::object());
  if (!metadata.is_object()) metadata = settings::Json::object();
  if (!metadata.contains(label) || !metadata[label].is_object()) {
    metadata[label] = {{"last_synced", "Never"}, {"files", 0}, {"verification", "-"}};
  }
  const bool completed = status_msg == "Completed";
  if (completed || (status_msg == "Error" && (files_imported || verification))) {
    // A card that failed keeps what it came to (shown red), but was not
    // synced: its last good sync stays.
    settings::Json& record = metadata[label];
    if (completed) record["last_synced"] = local_minute_now();
    if (files_imported) record["files"] = *files_imported;
    if (verification && !verification->empty()) record["verification"] = *verification;
    settings_.set("drive_metadata", metadata);
  }
  if (completed) {
    platform::play_completion_sound(settings_);
    // The new photos on the map and the new report in the list.
    if (settings::truthy(settings_.get("auto_scan_atlas", false))) {
      atlas_page_->load_atlas_markers();
      reports_page_->refresh_reports();
    }
  }
  if (tree == nullptr) return;
  const QString shown_label = QString::fromStdString(label);
  QTreeWidgetItem* row = nullptr;
  for (int i = 0; i < tree->topLevelItemCount() && row == nullptr; ++i) {
    if (row_label(tree->topLevelItem(i)) == shown_label) {
      row = tree->topLevelItem(i);
    }
  }
  if (row == nullptr) return;
  // Label, destinations and Atlas mark stay; a short row gets empty texts.
  const settings::Json& record = metadata[label];
  row->setText(3, record_field_text(record, "last_synced", "Never"));
  row->setText(4, QString::fromStdString(status_msg));
  row->setText(5, record_field_text(record, "files", "0"));
  row->setText(6, record_field_text(record, "verification", "-"));
  set_row_tag(row, tag_for_status(status_msg), theme_palette());
}

void TarnlowGUI::focus_window() {
  assert_ui_thread();
  notebook->setCurrentWidget(tab_dashboard);
  if (isMinimized()) showNormal();
  show();
  // On top and at once not: in front of the others without staying there.
  // The flag goes to the native window itself; changing the widget's flags
  // would destroy and remake the native window, which loses its place.
  if (QWindow* native = windowHandle()) {
    native->setFlag(Qt::WindowStaysOnTopHint, true);
    native->setFlag(Qt::WindowStaysOnTopHint, false);
  }
  raise();
  activateWindow();
}

}  // namespace tarnlow::ui
