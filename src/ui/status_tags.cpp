/*
 * Keeps each row's tag as item data in column 0, so the colours can be worked out again from the
 * row alone. set_row_tag stores the tag and paints through recolour_row, which reads it back.
 */
#include "ui/status_tags.h"

#include <QBrush>
#include <QTreeWidgetItem>

#include "ui/theme.h"

namespace tarnlow::ui {
namespace {

constexpr int kTagRole = Qt::UserRole + 1;

}  // namespace

QString row_label(const QTreeWidgetItem* row) {
  const QVariant key = row->data(0, kDriveKeyRole);
  // Tests for a stored key, not for text: an empty label is still valid and comes back empty, not
  // as "(no label)".
  return key.isValid() ? key.toString() : row->text(0);
}

QString tag_for_status(std::string_view status_word) {
  if (status_word == "Connected" || status_word == "Copying") return QStringLiteral("yellow");
  if (status_word == "Completed") return QStringLiteral("green");
  if (status_word == "Error") return QStringLiteral("red");
  return QStringLiteral("gray");
}

QString record_field_text(const settings::Json& record, const char* field, const char* fallback) {
  if (!record.is_object() || !record.contains(field)) return QString::fromLatin1(fallback);
  const settings::Json& value = record[field];
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  // Other kinds appear as JSON text: the number 12 as 12, a null as null.
  return QString::fromStdString(value.dump());
}

void set_row_tag(QTreeWidgetItem* row, const QString& tag, const Palette& palette) {
  row->setData(0, kTagRole, tag);
  recolour_row(row, palette);
}

void recolour_row(QTreeWidgetItem* row, const Palette& palette) {
  const QString tag = row->data(0, kTagRole).toString();
  // A row not yet given a tag is painted gray.
  const TagColors colors = tag_colors(palette, tag.isEmpty() ? QStringLiteral("gray") : tag);
  for (int column = 0; column < kTableColumns; ++column) {
    row->setBackground(column, colors.background);
    row->setForeground(column, colors.text);
  }
}

}  // namespace tarnlow::ui
