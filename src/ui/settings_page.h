// The Settings page: the switches (the ASC MHL notes under theirs), the
// update options, the report folder, naming and collision policy, the
// tracked extensions, and the Configured Cameras table with the drive and
// extension dialogs it opens. Every change is stored the moment it is made;
// the engine reads it at its next poll or copy job.
//
// Runs on the user-interface thread. What reaches beyond the page (the
// palette, the Atlas tab, the update check, showing the page) goes through
// the hooks the window gives it.
#pragma once

#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "settings/settings_manager.h"
#include "ui/drive_entry_dialog.h"
#include "ui/theme.h"
#include "ui/toggle_switch.h"
#include "ui/tool_tip.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

namespace tarnlow::ui {

class SettingsPage : public QWidget {
 public:
  struct Hooks {
    std::function<void()> apply_theme;        // the Dark Mode switch moved
    std::function<void(bool)> show_atlas;     // the Show Atlas switch moved
    std::function<void()> check_for_updates;  // the button, a manual check
    std::function<void()> show_page;          // brings this page forward
  };

  // var_theme: the window's palette name, which the Dark Mode switch writes.
  SettingsPage(settings::SettingsManager& settings, Variable var_theme, Hooks hooks,
               QWidget* parent = nullptr);
  ~SettingsPage() override;

  // Puts the content, made with the page, into its scrolling surface: the
  // window calls it when the tab is first shown (a page not shown is not
  // laid out with the window, which keeps the start short).
  void build();
  // The palette's colours for the switches, tooltips, folder link and rows.
  void set_palette(const Palette& palette);

  void refresh_settings_list();
  // A drive's row after a status: its record's texts and the status's tag.
  // The record's safe-to-format verdict as the Verification cell's tooltip.
  void show_drive_verdict(const std::string& label, const settings::Json& record);
  void show_drive_status(const std::string& label, const settings::Json& record,
                         const std::string& status_msg);
  // The drive dialog for a new drive, or for the selected row's drive.
  void add_drive();
  void edit_drive();
  void remove_camera();
  // "Save Configuration": writes what an earlier write failed to store;
  // "Saved" when the file holds every setting, else "Error" with the reason.
  bool save_settings();
  // The "Error" box for a change that the settings file did not take.
  void show_save_error(const Status& status);
  // The extension dialog; its list, even an empty one, is stored.
  void open_extension_manager();
  void toggle_startup();
  void toggle_checksum();
  void toggle_eject();
  void toggle_sort_media();
  void toggle_report();
  void toggle_atlas();
  void toggle_sound();
  void toggle_notifications();
  // Also enables the notes below it, or disables them.
  void toggle_ascmhl();
  // A note field's text, trimmed, stored under its key (and logged) once
  // edited; refused with an "Error" box, its text left in the field, when it
  // holds a control character. A text the settings file did not take is not
  // kept: the field and the store go back to the value before, and "Error"
  // says why.
  void store_note(std::size_t index);
  void toggle_companions();
  void toggle_auto_atlas();
  void toggle_auto_update_check();
  void change_report_dir();
  void open_report_dir();
  // The update check's status text; highlighted once an update was found.
  void show_update_status(const QString& text, bool highlighted);
  // Test seams: the folder chooser (title, start folder) -> the chosen
  // folder, or empty when cancelled; what opens a file or folder.
  void set_folder_chooser(std::function<QString(const QString&, const QString&)> chooser) {
    choose_folder_ = std::move(chooser);
  }
  void set_opener(std::function<void(const std::string&)> opener) { open_ = std::move(opener); }

  // Its scrolling surface, the thirteen switches (in their order: "Dark
  // Mode", "Monitor Upon Startup", ..., the update check last) and the
  // tooltips of all but "Dark Mode".
  QScrollArea* settings_canvas = nullptr;
  std::vector<ToggleButton*> toggles;
  std::vector<ToolTip*> tooltips;
  QLabel* lbl_update_status = nullptr;
  QPushButton* btn_check_updates = nullptr;
  QLabel* lbl_report_dir = nullptr;
  // Under the ASC MHL switch, enabled while it is on: the creator's author,
  // location and comment (engine::kAscmhlNoteKeys' order).
  std::array<QLineEdit*, 3> ascmhl_notes{};
  QComboBox* naming_menu = nullptr;
  QComboBox* conflict_menu = nullptr;
  QPushButton* btn_manage_extensions = nullptr;
  QPushButton* btn_add_source = nullptr;
  // The Configured Cameras table. Statuses colour and fill its rows.
  QTreeWidget* tree = nullptr;
  // The switches' values.
  Variable var_startup, var_checksum, var_eject, var_sort_media, var_report, var_ascmhl,
      var_companions, var_enable_atlas, var_sound, var_notifications, var_auto_atlas,
      var_auto_update_check;

 protected:
  // The report folder link opens the folder on a left click.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The page's parts, in the order the constructor makes them: the
  // scrolling surface, then each group of controls onto content, in column.
  void build_canvas();
  void build_preferences(QWidget* content, QVBoxLayout* column);
  // The ASC MHL note fields and their captions, into notes_box_.
  void build_ascmhl_notes(QWidget* parent);
  void build_updates(QWidget* content, QVBoxLayout* column);
  void build_report_folder(QWidget* content, QVBoxLayout* column);
  void build_advanced(QWidget* content, QVBoxLayout* column);
  void build_cameras(QWidget* content, QVBoxLayout* column);
  void build_cameras_table(QWidget* cameras, QVBoxLayout* cameras_column);
  // The entry chosen in menu stored under key; "Error" when not kept.
  void store_choices(QComboBox* menu, const char* key);
  // The cameras table's row of the label, or null.
  QTreeWidgetItem* drive_row(const std::string& label) const;
  // The palette that the window's var_theme names.
  Palette theme_palette() const;
  // The drive dialog, modal; its result, or none when cancelled.
  std::optional<DriveEntry> ask_for_drive(const QString& label,
                                          const std::vector<std::string>& destinations);
  // A dialog's result into target_drives (in place of replaced_label, if
  // given) and atlas_disabled_dests; then the table and the confirmation.
  // False (after an "Error" box) when the settings file was not written.
  bool store_drive(const DriveEntry& entry, const std::optional<std::string>& replaced_label);
  // True when no drive has label, or the user agrees to replace its folders.
  bool may_replace_drive(const std::string& label);
  // A switch's new value stored under key, and its line logged.
  void store_switch(const Variable& variable, const char* key, const char* on_line,
                    const char* off_line);

  settings::SettingsManager& settings_;
  Variable var_theme_;
  QWidget* notes_box_ = nullptr;  // the note fields and their captions
  Hooks hooks_;
  QWidget* content_ = nullptr;  // this page's until build() places it
  std::function<QString(const QString&, const QString&)> choose_folder_;
  std::function<void(const std::string&)> open_;
};

}  // namespace tarnlow::ui
