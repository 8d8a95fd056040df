/*
 * Lays out a form for one source drive, fills it from the existing values, and turns it into a
 * DriveEntry when Save is pressed. Each destination is a row widget whose field and checkbox are
 * recorded in dest_vars_ in the order the rows are added, and on_ok reads them back from there.
 * The browse methods write to the same text fields a user types in, through replaceable functions
 * for choosing a folder and finding a label. result_ is filled once there is a name and at least
 * one folder; until then Save leaves the dialog open.
 */
#include "ui/drive_entry_dialog.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include <filesystem>

#include "platform/platform_utils.h"
#include "ui/rounded_frame.h"

namespace tarnlow::ui {
namespace {

QLabel* caption(QWidget* parent, const QString& text, bool bold) {
  auto* label = new QLabel(text, parent);
  QFont font(QStringLiteral("Nunito"), 12);
  font.setBold(bold);
  label->setFont(font);
  return label;
}

// Surrounding blanks do not count: a field holding nothing but spaces reads as empty, which on_ok
// relies on to skip it.
QString trimmed(const RoundedEntry* field) { return field->entry->text().trimmed(); }

}  // namespace

// Any theme other than "dark" gives the light colours. dark_ and disabled_dests_ are set before
// the body runs because add_destination_row, called near the end, reads both.
DriveEntryDialog::DriveEntryDialog(QWidget* parent, const QString& theme,
                                   const QString& existing_label,
                                   const std::vector<std::string>& existing_dests,
                                   const std::set<std::string>& disabled_dests)
    : QDialog(parent), dark_(theme == QLatin1String("dark")), disabled_dests_(disabled_dests) {
  choose_folder_ = [this](const QString& title, const QString& start) {
    return QFileDialog::getExistingDirectory(this, title, start);
  };
  find_label_ = [](const std::string& folder) { return platform::get_label_from_path(folder); };

  setWindowTitle(QStringLiteral("Configure New Drive"));  // also when editing
  resize(650, 500);
  setModal(true);
  // The background is the palette's, from the application's style sheet.

  auto* grid = new QGridLayout(this);
  grid->setColumnStretch(1, 1);
  grid->setContentsMargins(0, 0, 0, 0);
  // The grid has no margins of its own, so each widget is wrapped in a box that carries them. span
  // counts columns: the name field takes two of the three and leaves the last to its Browse
  // button.
  const auto padded = [grid](QWidget* widget, int row, int column, int span, int left, int top,
                             int right, int bottom, Qt::Alignment align = {}) {
    auto* box = new QHBoxLayout;
    box->setContentsMargins(left, top, right, bottom);
    box->addWidget(widget, 1, align);
    grid->addLayout(box, row, column, 1, span);
  };

  padded(caption(this, QStringLiteral("1. Select Source Drive"), true), 0, 0, 3, 20, 20, 20, 5,
         Qt::AlignLeft);
  padded(caption(this, QStringLiteral("Drive Name (Volume Label) (or type manually):"), false), 1,
         0, 3, 20, 0, 20, 0, Qt::AlignLeft);
  drive_label_ = new RoundedEntry(this);
  drive_label_->setFixedHeight(36);
  // Around the name field follows the theme; the field itself stays white.
  const RoundedColors defaults;
  drive_label_->set_colors(dark_ ? QColor("#2d2d2d") : QColor("#f0f0f0"), defaults.bg, defaults.fg,
                           defaults.border);
  drive_label_->entry->setText(existing_label);
  padded(drive_label_, 2, 0, 2, 20, 5, 5, 5);
  source_browse_ = new QPushButton(QStringLiteral("Browse..."), this);
  connect(source_browse_, &QPushButton::clicked, this, &DriveEntryDialog::browse_source);
  padded(source_browse_, 2, 2, 1, 0, 5, 20, 5);

  padded(caption(this, QStringLiteral("2. Select Destination Folders"), true), 3, 0, 3, 20, 20, 20,
         5, Qt::AlignLeft);
  auto* area = new QWidget(this);
  // A layout of its own lets rows be added later without renumbering the grid rows below.
  // add_destination_row also takes area from it as the parent of each row.
  destinations_ = new QVBoxLayout(area);
  destinations_->setContentsMargins(0, 0, 0, 0);
  destinations_->setSpacing(0);
  padded(area, 4, 0, 3, 20, 0, 20, 0);

  auto* add = new QPushButton(QStringLiteral("+ Add Backup Drive"), this);
  add->setProperty("role", QStringLiteral("Action"));
  // clicked carries a bool, so a lambda stands between; the empty text gives a blank row with its
  // box ticked.
  connect(add, &QPushButton::clicked, this, [this] { add_destination_row(QString()); });
  padded(add, 5, 0, 3, 0, 10, 0, 5, Qt::AlignHCenter);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 30, 0, 30);
  buttons->setSpacing(20);
  buttons->addStretch(1);
  auto* save = new QPushButton(QStringLiteral("Save"), this);
  save->setDefault(true);  // Return in a field saves
  connect(save, &QPushButton::clicked, this, &DriveEntryDialog::on_ok);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(save);
  buttons->addWidget(cancel);
  buttons->addStretch(1);
  grid->addLayout(buttons, 6, 0, 1, 3);
  grid->setRowStretch(7, 1);

  if (existing_dests.empty()) {
    add_destination_row(QString());
  } else {
    for (const auto& folder : existing_dests) add_destination_row(QString::fromStdString(folder));
  }

  // Centred on the screen.
  adjustSize();
  // adjustSize may shrink the window to fit a few rows; this restores at least 650 by 500 and
  // keeps a larger size when many rows need it.
  resize(std::max(width(), 650), std::max(height(), 500));
  if (const QScreen* screen = parent != nullptr ? parent->screen() : this->screen()) {
    const QRect area_rect = screen->geometry();
    move(area_rect.width() / 2 - width() / 2, area_rect.height() / 2 - height() / 2);
  }
}

// The row widget owns the field, button and checkbox; dest_vars_ holds plain pointers to them. An
// empty initial makes a new row, other text stands for an existing folder, and that decides the
// state of the checkbox.
void DriveEntryDialog::add_destination_row(const QString& initial) {
  auto* row = new QWidget(destinations_->parentWidget());
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 5, 0, 5);
  auto* path = new RoundedEntry(row);
  path->setFixedHeight(36);
  if (dark_) {
    path->set_colors(QColor("#2d2d2d"), QColor("#333333"), QColor("#ffffff"), QColor("#555555"));
  } else {
    path->set_colors(QColor("#f0f0f0"), QColor("#ffffff"), QColor("#000000"), QColor("#cccccc"));
  }
  path->entry->setText(initial);
  layout->addWidget(path, 1);
  layout->addSpacing(5);
  auto* browse = new QPushButton(QStringLiteral("Browse..."), row);
  connect(browse, &QPushButton::clicked, this, [this, path] { browse_specific_dest(path); });
  layout->addWidget(browse);
  auto* atlas = new QCheckBox(QStringLiteral("Scan for Atlas"), row);
  // On for a new row; for an existing folder, off when it is listed.
  atlas->setChecked(initial.isEmpty() || !disabled_dests_.contains(initial.toStdString()));
  layout->addSpacing(5);
  layout->addWidget(atlas);
  layout->addSpacing(5);
  destinations_->addWidget(row);
  // Tab goes through the rows in their order, after the source row.
  QWidget* before = dest_vars_.empty() ? static_cast<QWidget*>(source_browse_)
                                       : static_cast<QWidget*>(dest_vars_.back().atlas);
  // before is the last checkbox so far, so this has to come ahead of the push_back below. The
  // widgets are already inside the dialog here, which setTabOrder needs, as it links widgets of
  // one window.
  QWidget::setTabOrder(before, path->entry);
  QWidget::setTabOrder(path->entry, browse);
  QWidget::setTabOrder(browse, atlas);
  dest_vars_.push_back({path, atlas});
}

// Cancelling leaves the name as it was. A missing label and an empty one are treated alike: both
// lead to the fallback name and the warning.
void DriveEntryDialog::browse_source() {
  const QString chosen = choose_folder_(QStringLiteral("Select Source Drive"), QString());
  if (chosen.isEmpty()) return;
  const std::optional<std::string> label = find_label_(chosen.toStdString());
  if (label && !label->empty()) {
    drive_label_->entry->setText(QString::fromStdString(*label));
    return;
  }
  // The folder's own name, for the user to check against the system's.
  const std::filesystem::path folder(chosen.toStdString());
  // filename() is empty after a trailing slash: "/media/CARD/" gives "", its parent_path is
  // "/media/CARD", and the filename of that is "CARD".
  std::string fallback = folder.filename().string();
  if (fallback.empty()) fallback = folder.parent_path().filename().string();  // "…/DCIM/"
  drive_label_->entry->setText(QString::fromStdString(fallback));
  QMessageBox::warning(
      this, QStringLiteral("Label Warning"),
      QStringLiteral("Could not automatically detect a volume label for '%1'.\n\nWe've defaulted "
                     "to '%2', but please verify this matches the Drive Name shown in "
                     "Finder/Explorer.")
          .arg(chosen, QString::fromStdString(fallback)));
}

void DriveEntryDialog::browse_specific_dest(RoundedEntry* row) {
  const QString chosen =
      choose_folder_(QStringLiteral("Select Destination Folder"), row->entry->text());
  if (!chosen.isEmpty()) row->entry->setText(chosen);
}

void DriveEntryDialog::on_ok() {
  DriveEntry entry;
  entry.label = trimmed(drive_label_).toStdString();
  for (const DestinationRow& row : dest_vars_) {
    const std::string folder = trimmed(row.path).toStdString();
    if (folder.empty()) continue;
    entry.destinations.push_back(folder);
    // Uses the same trimmed text as destinations, so an entry here matches its folder there
    // exactly.
    if (!row.atlas->isChecked()) entry.atlas_off.push_back(folder);
  }
  if (entry.label.empty() || entry.destinations.empty()) {
    QMessageBox::critical(this, QStringLiteral("Error"),
                          QStringLiteral("Please enter a Drive Name and at least one Destination "
                                         "Folder."));
    return;  // everything entered stays
  }
  // Stored before accept(), which ends the dialog and tells whoever is waiting that result() can
  // be read.
  result_ = std::move(entry);
  accept();
}

}  // namespace tarnlow::ui
