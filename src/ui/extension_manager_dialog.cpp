/*
 * Edits a list of file extensions in a small form: the list itself, a field to add from and a
 * button that removes the selected entry. extensions_ holds the working list and list_ shows it;
 * add_ext and remove_ext change both together, which keeps them in step. Saving copies extensions_
 * into result_, while Cancel leaves result_ unset, so edits made before cancelling are dropped
 * with the dialog.
 */
#include "ui/extension_manager_dialog.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnlow::ui {

ExtensionManagerDialog::ExtensionManagerDialog(QWidget* parent, const QString& theme,
                                               QStringList extensions)
    : QDialog(parent), extensions_(std::move(extensions)) {
  const bool dark = theme == QLatin1String("dark");
  setWindowTitle(QStringLiteral("Manage Media Extensions"));
  resize(450, 600);
  setMinimumSize(450, 600);
  setModal(true);
  // The background is the palette's, from the application's style sheet.

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  auto* title = new QLabel(QStringLiteral("Tracked File Extensions"), this);
  QFont title_font(QStringLiteral("Nunito"), 14);
  title_font.setBold(true);
  title->setFont(title_font);
  title->setContentsMargins(0, 10, 0, 10);
  column->addWidget(title, 0, Qt::AlignHCenter);

  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("extension_list"));
  list_->setFont(QFont(QStringLiteral("Nunito"), 12));
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The object name in the selector limits the rules to this list, and ::item:selected gives the
  // selection the same colour in both themes.
  list_->setStyleSheet(
      QStringLiteral("QListWidget#extension_list { background-color: %1; color: %2; "
                     "font-size: 12pt; }\n"
                     "QListWidget#extension_list::item:selected { "
                     "background-color: #007acc; }")
          .arg(dark ? "#333333" : "white", dark ? "white" : "black"));
  list_->addItems(extensions_);  // as they come, also from a hand-edited file
  auto* list_box = new QHBoxLayout;
  list_box->setContentsMargins(20, 5, 20, 5);
  list_box->addWidget(list_);
  column->addLayout(list_box, 1);

  auto* entry_row = new QHBoxLayout;
  entry_row->setContentsMargins(20, 10, 20, 10);
  field_ = new QLineEdit(QStringLiteral("."), this);
  entry_row->addWidget(field_, 1);
  entry_row->addSpacing(5);
  auto* add = new QPushButton(QStringLiteral("Add"), this);
  connect(add, &QPushButton::clicked, this, &ExtensionManagerDialog::add_ext);
  connect(field_, &QLineEdit::returnPressed, this, &ExtensionManagerDialog::add_ext);
  entry_row->addWidget(add);
  column->addLayout(entry_row);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(20, 20, 20, 20);
  auto* remove = new QPushButton(QStringLiteral("Remove Selected"), this);
  remove->setProperty("role", QStringLiteral("Stop"));
  connect(remove, &QPushButton::clicked, this, &ExtensionManagerDialog::remove_ext);
  buttons->addWidget(remove);
  buttons->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(cancel);
  buttons->addSpacing(10);
  auto* save = new QPushButton(QStringLiteral("Save Changes"), this);
  save->setProperty("role", QStringLiteral("Action"));
  // Push buttons in a QDialog are auto-default unless told otherwise, and Return in a line edit
  // would then click one of them besides emitting returnPressed. Hence the flag is cleared on all
  // four buttons.
  save->setAutoDefault(false);
  connect(save, &QPushButton::clicked, this, &ExtensionManagerDialog::on_save);
  buttons->addWidget(save);
  column->addLayout(buttons);
  // Return in the field adds; it never saves or cancels the dialog.
  add->setAutoDefault(false);
  cancel->setAutoDefault(false);
  remove->setAutoDefault(false);
  // 450 px wide, or as wide as the buttons' captions need in this font.
  column->setSizeConstraint(QLayout::SetMinimumSize);
}

// Brings the text to one form before comparing: " JPG " becomes "jpg", then ".jpg". Blank text, or
// an extension already in the list, changes nothing.
void ExtensionManagerDialog::add_ext() {
  QString extension = field_->text().trimmed().toLower();
  if (extension.isEmpty()) return;
  if (!extension.startsWith(QLatin1Char('.'))) extension.prepend(QLatin1Char('.'));
  if (extensions_.contains(extension)) return;  // the field keeps its text
  extensions_.append(extension);
  list_->addItem(extension);
  field_->setText(QStringLiteral("."));
}

void ExtensionManagerDialog::remove_ext() {
  QListWidgetItem* selected = list_->currentItem();
  // An item can be current without being selected; it is then left in place.
  if (selected == nullptr || !selected->isSelected()) return;
  // The text is read before the item goes. Deleting a QListWidgetItem also takes it out of its
  // list widget.
  extensions_.removeOne(selected->text());
  delete selected;
}

void ExtensionManagerDialog::on_save() {
  // A copy, made before accept() lets the caller read result().
  result_ = extensions_;
  accept();
}

}  // namespace tarnlow::ui
