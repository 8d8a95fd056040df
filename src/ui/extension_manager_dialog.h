// The modal dialog that edits the list of tracked file extensions. It works
// on its own copy; the caller stores the result.
#pragma once

#include <QDialog>
#include <QStringList>

#include <optional>

class QLineEdit;
class QListWidget;

namespace tarnlow::ui {

class ExtensionManagerDialog : public QDialog {
 public:
  ExtensionManagerDialog(QWidget* parent, const QString& theme, QStringList extensions);

  // Set by "Save Changes"; none when cancelled or closed.
  const std::optional<QStringList>& result() const noexcept { return result_; }

  void add_ext();
  void remove_ext();
  void on_save();

  const QStringList& extensions() const noexcept { return extensions_; }
  QLineEdit* field() const noexcept { return field_; }
  QListWidget* list() const noexcept { return list_; }

 private:
  QStringList extensions_;
  std::optional<QStringList> result_;
  QListWidget* list_ = nullptr;
  QLineEdit* field_ = nullptr;
};

}  // namespace tarnlow::ui
