// The Settings page's switches, report folder and tracked extensions: each
// change is stored at once and, where the page says so, logged.
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTreeWidget>

#include <string>
#include <vector>

#include "engine/job_settings.h"
#include "engine/report_folder.h"
#include "log/log.h"
#include "log/log_format.h"
#include "platform/platform_utils.h"
#include "ui/extension_manager_dialog.h"
#include "ui/settings_page.h"
#include "ui/status_tags.h"
#include "ui/stored_values.h"

namespace tarnlow::ui {

// Most switch handlers below do nothing but call this with their variable, settings key and two
// log lines, so a new plain switch needs only those four. The value is read from the variable and
// not passed in, so the variable must already hold the new state when a handler runs.
void SettingsPage::store_switch(const Variable& variable, const char* key, const char* on_line,
                                const char* off_line) {
  const bool on = variable->toBool();
  // The status is held and not tested at once, so that the log line is written before any save
  // error is shown.
  const Status stored = settings_.set(key, on);
  // The line goes in as an argument, not as the format string, so braces in a message would be
  // printed as they are.
  log::root().info("{}", on ? on_line : off_line);
  // The switch is in effect for this session; the box says it was not kept.
  if (!stored.is_ok()) show_save_error(stored);
}

void SettingsPage::toggle_checksum() {
  store_switch(var_checksum, "verify_checksum",
               "Checksum Verification Enabled: Copied files will be verified byte-for-byte.",
               "Checksum Verification Disabled: Files will copy slightly faster, but without "
               "byte-for-byte verification.");
}

void SettingsPage::toggle_eject() {
  store_switch(var_eject, "auto_eject",
               "Auto-Eject Enabled: Drives will automatically disconnect after successful copying.",
               "Auto-Eject Disabled: You must manually eject drives after copying.");
}

void SettingsPage::toggle_sort_media() {
  store_switch(var_sort_media, "sort_media_types",
               "Media Sorting Enabled: Files will be organized into Photos and Videos folders.",
               "Media Sorting Disabled: Files will be placed directly into date folders.");
}

void SettingsPage::toggle_report() {
  store_switch(var_report, "generate_report", "Transfer Reports Enabled.",
               "Transfer Reports Disabled.");
}

void SettingsPage::toggle_ascmhl() {
  store_switch(var_ascmhl, "write_ascmhl", "ASC MHL Manifests: Enabled",
               "ASC MHL Manifests: Disabled");
  // Read from the variable and not from the store: the notes follow the switch even when saving it
  // failed.
  notes_box_->setEnabled(var_ascmhl->toBool());
}

// Checks, cleans and stores one manifest note. The index picks the same place in kNames,
// ascmhl_notes and the engine's keys, so all three must keep one order and the caller must pass 0
// to 2; 1, for example, is the note called "location" in messages.
void SettingsPage::store_note(std::size_t index) {
  static constexpr const char* kNames[] = {"author", "location", "comment"};
  QLineEdit* field = ascmhl_notes[index];
  const std::string key(engine::kAscmhlNoteKeys[index]);
  const engine::AscmhlNote note = engine::ascmhl_note(field->text().trimmed().toStdString());
  // The box takes the focus, which would end the editing a second time.
  const QSignalBlocker quiet(field);
  // Tested before the store is touched, so a refused note leaves the earlier value in force.
  if (!note.control.empty()) {
    QMessageBox::critical(
        this, QStringLiteral("Error"),
        QStringLiteral("The %1 cannot hold a control character (%2); it was not stored.")
            .arg(QString::fromLatin1(kNames[index]), QString::fromStdString(note.control)));
    return;  // what was typed stays, to be put right
  }
  const QString text = QString::fromStdString(note.text);
  const settings::Json previous = settings_.get(key);
  // An unchanged note is neither written nor logged, but the field is still set to the cleaned
  // text: with "Oslo" stored, typing " Oslo " just drops the spaces.
  if (previous == settings::Json(note.text)) {
    field->setText(text);
    return;
  }
  if (const Status stored = settings_.set(key, note.text); !stored.is_ok()) {
    // As with the report folder: the store keeps a value it failed to
    // write, and the manifests would carry what the file does not.
    ignore_status(settings_.set(key, previous));
    // Read back from the store after the restore, so the field shows the value now in force and
    // not the one that failed.
    field->setText(stored_text(settings_, key.c_str(), ""));
    show_save_error(stored);
    return;
  }
  field->setText(text);
  // An empty note is a valid value, stored like the others; it gets its own line so that the log
  // doesn't end in a bare "set to:".
  if (note.text.empty()) {
    log::root().info("ASC MHL {} cleared", kNames[index]);
  } else {
    log::root().info("ASC MHL {} set to: {}", kNames[index], log::printable(note.text));
  }
}

void SettingsPage::toggle_companions() {
  store_switch(var_companions, "copy_companions", "Companion Files: Enabled",
               "Companion Files: Disabled");
}

// Does not go through store_switch because the tab has to be shown or hidden as well; that happens
// before any save error is reported, and whether or not the save worked.
void SettingsPage::toggle_atlas() {
  const bool on = var_enable_atlas->toBool();
  const Status stored = settings_.set("enable_atlas", on);
  hooks_.show_atlas(on);
  log::root().info("{}", on ? "Atlas Tab Enabled." : "Atlas Tab Disabled.");
  if (!stored.is_ok()) show_save_error(stored);
}

void SettingsPage::toggle_sound() {
  store_switch(var_sound, "sound_notifications", "Audible Notifications: Enabled",
               "Audible Notifications: Disabled");
}

void SettingsPage::toggle_notifications() {
  store_switch(var_notifications, "desktop_notifications", "Desktop Notifications: Enabled",
               "Desktop Notifications: Disabled");
}

void SettingsPage::toggle_auto_atlas() {
  store_switch(var_auto_atlas, "auto_scan_atlas", "Auto-Scan Atlas: Enabled",
               "Auto-Scan Atlas: Disabled");
}

void SettingsPage::toggle_auto_update_check() {
  store_switch(var_auto_update_check, "auto_update_check", "Automatic Update Checking: Enabled",
               "Automatic Update Checking: Disabled");
}

void SettingsPage::open_report_dir() { open_(engine::report_directory(settings_).string()); }

void SettingsPage::change_report_dir() {
  const QString chosen = choose_folder_(QStringLiteral("Select Reports Folder"),
                                        stored_text(settings_, "report_directory", ""));
  if (chosen.isEmpty()) return;
  // Must be read before the new folder is set, since a failed set still replaces the value held in
  // memory.
  const settings::Json previous = settings_.get("report_directory");
  if (const Status stored = settings_.set("report_directory", chosen.toStdString());
      !stored.is_ok()) {
    // The store keeps a value it failed to write; the old folder is put back
    // so that reports go where the page says. Should that write fail too,
    // the file still holds the old folder: a failed write leaves it whole.
    ignore_status(settings_.set("report_directory", previous));
    show_save_error(stored);
    return;
  }
  // Reached only after a successful save, so the label and the log never name a folder that was
  // not kept.
  lbl_report_dir->setText(chosen);
  log::root().info("Report directory changed to: {}", chosen.toStdString());
}

void SettingsPage::open_extension_manager() {
  QStringList extensions;
  const settings::Json stored = settings_.get("media_extensions", settings::Json::array());
  // A stored value that is not an array counts as an empty list, and entries that are not strings
  // are skipped: ["jpg", 5, "mov"] gives the dialog jpg and mov. Both branches yield a temporary,
  // which the loop keeps alive until it ends.
  for (const auto& extension : stored.is_array() ? stored : settings::Json::array()) {
    if (extension.is_string()) extensions << QString::fromStdString(extension.get<std::string>());
  }
  ExtensionManagerDialog dialog(this, stored_text(settings_, "theme", "light"), extensions);
  dialog.exec();
  // No result leaves the stored list alone. An empty list is still a result, and is written as
  // one.
  if (!dialog.result()) return;
  std::vector<std::string> chosen;
  for (const QString& extension : *dialog.result()) chosen.push_back(extension.toStdString());
  const Status written = settings_.set("media_extensions", chosen);
  log::root().info("Tracked extensions updated: {}",
                   dialog.result()->join(QStringLiteral(", ")).toStdString());
  if (!written.is_ok()) show_save_error(written);
}

// The two arguments work independently: empty text keeps the present wording, so a call can change
// the colour alone, and passing false for highlighted does not remove a colour set earlier.
void SettingsPage::show_update_status(const QString& text, bool highlighted) {
  if (!text.isEmpty()) lbl_update_status->setText(text);
  if (highlighted) lbl_update_status->setStyleSheet(QStringLiteral("color: #00a3ff;"));
}

Palette SettingsPage::theme_palette() const { return palette_for(var_theme_->toString()); }

void SettingsPage::set_palette(const Palette& palette) {
  for (ToggleButton* toggle : toggles) toggle->set_bg(palette.toggle_bg);
  for (ToolTip* tip : tooltips)
    tip->set_theme(palette.dark ? QStringLiteral("dark") : QStringLiteral("light"));
  // The selector names the scroll area by its object name, so the background does not spread to
  // the widgets inside it.
  settings_canvas->setStyleSheet(
      QStringLiteral("QScrollArea#settings_canvas { background-color: %1; }")
          .arg(palette.bg.name()));
  lbl_report_dir->setStyleSheet(
      QStringLiteral("color: %1;").arg(palette.dark ? "#4CAF50" : "blue"));
  // The page's sheet gives every text one colour; off, the notes are greyed.
  notes_box_->setStyleSheet(QStringLiteral("QLabel:disabled, QLineEdit:disabled { color: %1; }")
                                .arg(palette.dark ? "#777777" : "#9e9e9e"));
  // Visits top-level rows only; a row nested under another would keep its old colours.
  for (int i = 0; i < tree->topLevelItemCount(); ++i) recolour_row(tree->topLevelItem(i), palette);
}

// A QLabel has no clicked signal, so the folder label acts as a link through this filter, which
// must be installed on it. Only the release of the left button opens the folder and is consumed;
// other events go on to the base class.
bool SettingsPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lbl_report_dir && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    open_report_dir();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tarnlow::ui
