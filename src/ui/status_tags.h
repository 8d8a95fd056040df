// The colour tags of the Configured Cameras table's rows: each row carries
// exactly one, chosen by its latest status word, and shows the tag's colours
// in the palette of the moment.
#pragma once

#include <QString>
#include <Qt>

#include <string_view>

#include "settings/settings_manager.h"

class QTreeWidgetItem;

namespace tarnlow::ui {

struct Palette;

// The columns of a row: drive, destinations, Atlas mark, last synced,
// status, files, verification.
inline constexpr int kTableColumns = 7;
// Where a row keeps its drive's label as stored (the first column shows
// "(no label)" for an empty one).
inline constexpr int kDriveKeyRole = Qt::UserRole + 2;  // + 1 holds the tag

// The drive label a row stands for.
QString row_label(const QTreeWidgetItem* row);

// "yellow" for "Connected" and "Copying", "green" for "Completed", "red" for
// "Error", "gray" for any other word.
QString tag_for_status(std::string_view status_word);

// A field of a drive record as the table shows it; a hand-edited file may
// hold any kind of value there. fallback when the field is missing.
QString record_field_text(const settings::Json& record, const char* field, const char* fallback);

// Gives the row its one tag, kept with the row, and the tag's colours.
void set_row_tag(QTreeWidgetItem* row, const QString& tag, const Palette& palette);

// The row's colours again from its kept tag, after a palette switch.
void recolour_row(QTreeWidgetItem* row, const Palette& palette);

}  // namespace tarnlow::ui
