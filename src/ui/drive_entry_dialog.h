// The modal dialog that configures one source drive: its name (the volume
// label the monitor recognises) and its destination folders, each with its
// "Scan for Atlas" choice. It edits nothing: the caller stores the result.
#pragma once

#include <QDialog>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QCheckBox;
class QPushButton;
class QVBoxLayout;

namespace tarnlow::ui {

class RoundedEntry;

struct DriveEntry {
  std::string label;                      // trimmed, never empty
  std::vector<std::string> destinations;  // trimmed, non-empty, in row order
  std::vector<std::string> atlas_off;     // those of them not scanned for the Atlas

  bool operator==(const DriveEntry&) const = default;
};

class DriveEntryDialog : public QDialog {
 public:
  // (title, start folder) -> the chosen folder, or empty when cancelled.
  using FolderChooser = std::function<QString(const QString&, const QString&)>;
  // (folder) -> its volume label, if any.
  using LabelFinder = std::function<std::optional<std::string>(const std::string&)>;

  DriveEntryDialog(QWidget* parent, const QString& theme = QStringLiteral("light"),
                   const QString& existing_label = {},
                   const std::vector<std::string>& existing_dests = {},
                   const std::set<std::string>& disabled_dests = {});

  // Set after a successful Save; none when cancelled or closed.
  const std::optional<DriveEntry>& result() const noexcept { return result_; }

  void browse_source();
  void add_destination_row(const QString& initial);
  void browse_specific_dest(RoundedEntry* row);
  void on_ok();

  // The drive-name field and the destination rows, for the caller's tests.
  RoundedEntry* drive_label_field() const noexcept { return drive_label_; }
  struct DestinationRow {
    RoundedEntry* path;
    QCheckBox* atlas;
  };
  const std::vector<DestinationRow>& dest_vars() const noexcept { return dest_vars_; }

  // Test seams: the folder chooser and the label look-up.
  void set_folder_chooser(FolderChooser chooser) { choose_folder_ = std::move(chooser); }
  void set_label_finder(LabelFinder finder) { find_label_ = std::move(finder); }

 private:
  bool dark_;
  std::set<std::string> disabled_dests_;
  std::optional<DriveEntry> result_;
  RoundedEntry* drive_label_ = nullptr;
  QPushButton* source_browse_ = nullptr;
  QVBoxLayout* destinations_ = nullptr;
  std::vector<DestinationRow> dest_vars_;
  FolderChooser choose_folder_;
  LabelFinder find_label_;
};

}  // namespace tarnlow::ui
