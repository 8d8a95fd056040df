// The Configured Cameras table of the Settings page: filling it from the
// store, adding, editing and removing drives, and the confirmation.
#include <QMessageBox>
#include <QTreeWidget>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "log/log.h"
#include "settings/stored_drives.h"
#include "ui/drive_entry_dialog.h"
#include "ui/settings_page.h"
#include "ui/status_tags.h"
#include "ui/stored_values.h"

namespace tarnlow::ui {

// Rebuilds every row from the store. clear() deletes the old items, so row pointers and the
// selection do not outlive this call, and the status column starts again at "Idle" with the gray
// tag.
void SettingsPage::refresh_settings_list() {
  tree->clear();
  settings::Json metadata = settings_.get("drive_metadata", settings::Json::object());
  // A stored value of the wrong type counts as no history, and the rows then show "Never", "0" and
  // "-".
  if (!metadata.is_object()) metadata = settings::Json::object();
  const std::set<std::string> atlas_off = settings::atlas_off_set(settings_);
  const Palette palette = theme_palette();
  for (const auto& [label, destinations] : settings::stored_drives(settings_)) {
    QStringList shown;
    std::size_t enabled = 0;
    for (const auto& folder : destinations) {
      shown << QString::fromStdString(folder);
      if (!atlas_off.contains(folder)) ++enabled;
    }
    // With three folders, one of them switched off, enabled is 2 and the mark stays "Mixed"; 3
    // gives the tick and 0 the cross. A drive without folders also has 0 equal to 0, so the test
    // for empty keeps it from getting the tick.
    QString mark = QStringLiteral("Mixed");
    if (!destinations.empty() && enabled == destinations.size())
      mark = QStringLiteral("\u2714");
    else if (enabled == 0)
      mark = QStringLiteral("\u2716");
    // contains() is asked first because indexing a mutable Json object with an absent key would
    // insert that key.
    const settings::Json record = metadata.contains(label) && metadata[label].is_object()
                                      ? metadata[label]
                                      : settings::Json::object();
    // A label left empty in the file still gets a row that can be removed.
    const QString key = QString::fromStdString(label);
    // The order of these texts fixes the column numbers used elsewhere: show_drive_status() writes
    // columns 3 to 6, and the verdict tooltip sits on column 6.
    auto* row = new QTreeWidgetItem(QStringList{
        key.isEmpty() ? QStringLiteral("(no label)") : key, shown.join(QStringLiteral(", ")), mark,
        record_field_text(record, "last_synced", "Never"), QStringLiteral("Idle"),
        record_field_text(record, "files", "0"), record_field_text(record, "verification", "-")});
    for (int c : {2, 5, 6}) row->setTextAlignment(c, Qt::AlignCenter);
    row->setToolTip(6, record_field_text(record, "safe_to_format", ""));
    // The real label is stored beside the text, since an empty one is displayed as "(no label)"
    // and could not be recovered from that.
    row->setData(0, kDriveKeyRole, key);
    tree->addTopLevelItem(row);
    set_row_tag(row, QStringLiteral("gray"), palette);
  }
}

// Blocks until the dialog closes. Its answer is taken from result(), not from the return value of
// exec(); an empty one makes the callers leave without storing anything.
std::optional<DriveEntry> SettingsPage::ask_for_drive(
    const QString& label, const std::vector<std::string>& destinations) {
  DriveEntryDialog dialog(this, stored_text(settings_, "theme", "light"), label, destinations,
                          settings::atlas_off_set(settings_));
  dialog.exec();
  return dialog.result();
}

// Stores the drive and its Atlas flags, redraws the table, then saves the file. True means that
// all of this succeeded; on false the user has already seen the error, so callers show none.
bool SettingsPage::store_drive(const DriveEntry& entry,
                               const std::optional<std::string>& replaced_label) {
  settings::Json drives = settings::stored_drives_object(settings_);
  // A renamed drive leaves its old key, and so moves to the end.
  if (replaced_label && *replaced_label != entry.label) drives.erase(*replaced_label);
  // Replaces the folder list of a label already there, or adds a new member. Callers settle any
  // clash of labels through may_replace_drive() first.
  drives[entry.label] = entry.destinations;
  Status stored = settings_.set("target_drives", drives);
  // The Atlas flag belongs to the folder, whichever drive has it.
  std::set<std::string> atlas_off = settings::atlas_off_set(settings_);
  // All the entry's folders are cleared first and only the switched-off ones put back, so a folder
  // switched on again loses its flag and other drives' folders keep theirs. With A and B off, an
  // entry of A and C with C off leaves B and C. Inserting first would wipe the new flags.
  for (const auto& folder : entry.destinations) atlas_off.erase(folder);
  for (const auto& folder : entry.atlas_off) atlas_off.insert(folder);
  const Status flags =
      settings_.set("atlas_disabled_dests",
                    settings::Json(std::vector<std::string>(atlas_off.begin(), atlas_off.end())));
  // Both values are written even if the first fails, and the first failure is the one reported.
  if (stored.is_ok()) stored = flags;
  refresh_settings_list();
  if (!stored.is_ok()) {
    show_save_error(stored);
    return false;
  }
  return save_settings();
}

bool SettingsPage::may_replace_drive(const std::string& label) {
  if (!settings::stored_drive(settings_, label)) return true;
  // Another drive's folders are replaced only when the user says so.
  const QString question =
      QStringLiteral("A drive named %1 is already configured. Replace its destination folders?")
          .arg(QString::fromStdString(label));
  // Any answer but Yes, closing the box included, counts as a refusal.
  return QMessageBox::question(this, QStringLiteral("Replace Drive"), question) == QMessageBox::Yes;
}

void SettingsPage::show_save_error(const Status& status) {
  QMessageBox::critical(
      this, QStringLiteral("Error"),
      QStringLiteral("Failed to save settings: %1").arg(QString::fromStdString(status.message())));
}

void SettingsPage::add_drive() {
  const std::optional<DriveEntry> entry = ask_for_drive(QString(), {});
  if (!entry) return;
  if (!may_replace_drive(entry->label)) return;
  // A new drive has no earlier label to erase, hence nullopt.
  if (!store_drive(*entry, std::nullopt)) return;
  hooks_.show_page();
  QMessageBox::information(this, QStringLiteral("Success"),
                           QStringLiteral("Drive '%1' configured successfully!")
                               .arg(QString::fromStdString(entry->label)));
}

void SettingsPage::edit_drive() {
  const QList<QTreeWidgetItem*> selected = tree->selectedItems();
  if (selected.isEmpty()) return;
  // Only the first selected row is edited. Its label is kept as the key under which the drive is
  // stored now, since the dialog may return another.
  const QString label = row_label(selected.first());
  const std::string key = label.toStdString();
  const std::optional<settings::StoredDrive> drive = settings::stored_drive(settings_, key);
  // If the store has no drive under this key, the dialog opens with an empty folder list.
  const std::optional<DriveEntry> entry =
      ask_for_drive(label, drive ? drive->destinations : std::vector<std::string>{});
  if (!entry) return;
  // An unchanged label is found in the store as this very drive, so the question is asked only
  // after a rename.
  if (entry->label != key && !may_replace_drive(entry->label)) return;
  store_drive(*entry, key);
}

void SettingsPage::remove_camera() {
  const QList<QTreeWidgetItem*> selected = tree->selectedItems();
  if (selected.isEmpty()) return;
  // A drive removed here must not be ingested again: it leaves the stored
  // configuration too, after the user confirms. Its history stays, so a
  // drive added again shows it.
  const QString question =
      QStringLiteral("Remove %1 drive(s) from Tarnlow? Their files stay where they are.")
          .arg(selected.size());
  if (QMessageBox::question(this, QStringLiteral("Remove Drives"), question) != QMessageBox::Yes) {
    return;
  }
  settings::Json drives = settings::stored_drives_object(settings_);
  // The selection is a copied list, so deleting items does not disturb the loop. The label is read
  // before its row is deleted, and deleting an item also takes it out of the tree.
  for (QTreeWidgetItem* row : selected) {
    const std::string label = row_label(row).toStdString();
    drives.erase(label);
    delete row;
    log::root().info("Removed drive: {}", label);
  }
  // One write covers all the removed rows.
  if (const Status stored = settings_.set("target_drives", drives); !stored.is_ok()) {
    show_save_error(stored);
  }
}

bool SettingsPage::save_settings() {
  // Every change is stored when it is made; this writes the whole again and
  // says whether the file holds it.
  if (const Status saved = settings_.save(); !saved.is_ok()) {
    show_save_error(saved);
    return false;
  }
  QMessageBox::information(this, QStringLiteral("Saved"),
                           QStringLiteral("Settings saved successfully!"));
  return true;
}

// Gives the first match, or nullptr when no row has the label. The pointer is good only until the
// row is removed or refresh_settings_list() clears the tree.
QTreeWidgetItem* SettingsPage::drive_row(const std::string& label) const {
  const QString shown_label = QString::fromStdString(label);
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    if (row_label(tree->topLevelItem(i)) == shown_label) return tree->topLevelItem(i);
  }
  return nullptr;
}

// Updates the tooltip alone, from the same field and on the same column as a full refresh; a label
// without a row is ignored.
void SettingsPage::show_drive_verdict(const std::string& label, const settings::Json& record) {
  if (QTreeWidgetItem* row = drive_row(label)) {
    row->setToolTip(6, record_field_text(record, "safe_to_format", ""));
  }
}

void SettingsPage::show_drive_status(const std::string& label, const settings::Json& record,
                                     const std::string& status_msg) {
  QTreeWidgetItem* row = drive_row(label);
  // The drive may have no row, for instance after its removal, and then there is nothing to
  // update.
  if (row == nullptr) return;
  // Label, destinations and Atlas mark stay; a short row gets empty texts.
  row->setText(3, record_field_text(record, "last_synced", "Never"));
  // This text lives in the row only and is not stored, so the next full refresh puts "Idle" back.
  row->setText(4, QString::fromStdString(status_msg));
  row->setText(5, record_field_text(record, "files", "0"));
  row->setText(6, record_field_text(record, "verification", "-"));
  // The tag is chosen from the same message as the text, so the two change together.
  set_row_tag(row, tag_for_status(status_msg), theme_palette());
}

}  // namespace tarnlow::ui
