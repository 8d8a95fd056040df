// The Settings page's switches, report folder and tracked extensions: each
// change is stored at once and, where the page says so, logged.
#include <QLabel>
#include <QTabWidget>

#include <string>
#include <vector>

#include "engine/transfer_report.h"
#include "platform/platform_utils.h"
#include "settings/log.h"
#include "ui/extension_manager_dialog.h"
#include "ui/stored_values.h"
#include "ui/tarnlow_gui.h"

namespace tarnlow::ui {

void TarnlowGUI::store_switch(const Variable& variable, const char* key, const char* on_line,
                              const char* off_line) {
  const bool on = variable->toBool();
  settings_.set(key, on);
  log::root().info("{}", on ? on_line : off_line);
}

void TarnlowGUI::toggle_checksum() {
  store_switch(var_checksum, "verify_checksum",
               "Checksum Verification Enabled: Copied files will be verified byte-for-byte.",
               "Checksum Verification Disabled: Files will copy slightly faster, but without "
               "byte-for-byte verification.");
}

void TarnlowGUI::toggle_eject() {
  store_switch(var_eject, "auto_eject",
               "Auto-Eject Enabled: Drives will automatically disconnect after successful copying.",
               "Auto-Eject Disabled: You must manually eject drives after copying.");
}

void TarnlowGUI::toggle_sort_media() {
  store_switch(var_sort_media, "sort_media_types",
               "Media Sorting Enabled: Files will be organized into Photos and Videos folders.",
               "Media Sorting Disabled: Files will be placed directly into date folders.");
}

void TarnlowGUI::toggle_report() {
  store_switch(var_report, "generate_report", "Transfer Reports Enabled.",
               "Transfer Reports Disabled.");
}

void TarnlowGUI::toggle_atlas() {
  const bool on = var_enable_atlas->toBool();
  settings_.set("enable_atlas", on);
  const int at = notebook->indexOf(tab_atlas);
  if (on && at < 0) {
    // Directly before "Settings", wherever that tab is now.
    notebook->insertTab(notebook->indexOf(tab_settings), tab_atlas, QStringLiteral("Atlas"));
  } else if (!on && at >= 0) {
    notebook->removeTab(at);  // the page and its content stay for later
  }
  log::root().info("{}", on ? "Atlas Tab Enabled." : "Atlas Tab Disabled.");
}

void TarnlowGUI::toggle_sound() {
  store_switch(var_sound, "sound_notifications", "Audible Notifications: Enabled",
               "Audible Notifications: Disabled");
}

void TarnlowGUI::toggle_auto_atlas() {
  store_switch(var_auto_atlas, "auto_scan_atlas", "Auto-Scan Atlas: Enabled",
               "Auto-Scan Atlas: Disabled");
}

void TarnlowGUI::toggle_auto_update_check() {
  store_switch(var_auto_update_check, "auto_update_check", "Automatic Update Checking: Enabled",
               "Automatic Update Checking: Disabled");
}

void TarnlowGUI::open_report_dir() {
  assert_ui_thread();
  open_(engine::report_directory(settings_).string());
}

void TarnlowGUI::change_report_dir() {
  assert_ui_thread();
  const QString chosen = choose_folder_(QStringLiteral("Select Reports Folder"),
                                        stored_text(settings_, "report_directory", ""));
  if (chosen.isEmpty()) return;
  settings_.set("report_directory", chosen.toStdString());
  lbl_report_dir->setText(chosen);
  log::root().info("Report directory changed to: {}", chosen.toStdString());
}

void TarnlowGUI::open_extension_manager() {
  assert_ui_thread();
  QStringList extensions;
  const settings::Json stored = settings_.get("media_extensions", settings::Json::array());
  for (const auto& extension : stored.is_array() ? stored : settings::Json::array()) {
    if (extension.is_string()) extensions << QString::fromStdString(extension.get<std::string>());
  }
  ExtensionManagerDialog dialog(this, stored_text(settings_, "theme", "light"), extensions);
  dialog.exec();
  if (!dialog.result()) return;
  std::vector<std::string> chosen;
  for (const QString& extension : *dialog.result()) chosen.push_back(extension.toStdString());
  settings_.set("media_extensions", chosen);
  log::root().info("Tracked extensions updated: {}",
                   dialog.result()->join(QStringLiteral(", ")).toStdString());
}

}  // namespace tarnlow::ui
