// The Settings page's layout (its handlers: settings_handlers.cpp,
// cameras_table.cpp, startup_switch.cpp).
#include "ui/settings_page.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "engine/job_settings.h"
#include "engine/report_folder.h"
#include "platform/platform_utils.h"
#include "tarnlow/version.h"
#include "ui/status_tags.h"
#include "ui/stored_values.h"
#include "ui/tool_tip.h"
#include "ui/wheel_steps.h"

namespace tarnlow::ui {
namespace {

// A switch: its caption, stored key and default, tooltip, the page's value
// it shows and the handler that stores (and logs) a change.
struct SwitchEntry {
  // Caption and tooltip are read with fromLatin1, so they must stay within Latin-1: a UTF-8 dash,
  // three bytes long, would show as three wrong characters.
  const char* caption;
  // The constructor reads this key for the starting value only. A handler names its key itself, as
  // toggle_startup does with "run_on_startup", so a key renamed here must be renamed there too, or
  // the switch would load one setting and store another.
  const char* key;
  bool fallback;
  const char* tooltip;
  Variable SettingsPage::*variable;
  void (SettingsPage::*handler)();
};

// Switches 2 to 12 of the Preferences grid, after "Dark Mode"; the
// thirteenth sits in the Application Updates frame.
const SwitchEntry kPreferenceSwitches[] = {
    {"Monitor Upon Startup", "run_on_startup", false,
     "If enabled, Tarnlow will automatically launch and begin monitoring in the background right "
     "when you log into your computer.",
     &SettingsPage::var_startup, &SettingsPage::toggle_startup},
    {"Verify Copied Files (Checksum)", "verify_checksum", true,
     "Calculates a unique digital fingerprint for every file before and after copying to "
     "guarantee zero data corruption occurred during transfer.",
     &SettingsPage::var_checksum, &SettingsPage::toggle_checksum},
    {"Auto-Eject Drive When Finished", "auto_eject", true,
     "When the transfer safely completes, Tarnlow will automatically tell your operating system "
     "to disconnect the drive so you can pull it out immediately.",
     &SettingsPage::var_eject, &SettingsPage::toggle_eject},
    {"Sort into Photos/Videos Folders", "sort_media_types", false,
     "Automatically creates 'Photos' and 'Videos' folders inside each date folder to keep your "
     "media organized.",
     &SettingsPage::var_sort_media, &SettingsPage::toggle_sort_media},
    {"Generate Transfer Report", "generate_report", true,
     "Generates a comprehensive PDF file summarizing the dates, file counts, sizes, transfer "
     "times, and verification results for each ingest.",
     &SettingsPage::var_report, &SettingsPage::toggle_report},
    {"Write ASC MHL Manifests", "write_ascmhl", false,
     "Keeps an ASC MHL hash list in an 'ascmhl' folder in each destination: every ingest adds a "
     "generation listing the files it placed with their xxh128 hashes, which other offload "
     "tools, and 'tarnlow-console verify', can check later.",
     &SettingsPage::var_ascmhl, &SettingsPage::toggle_ascmhl},
    {"Copy Companion Files (XMP, WAV, THM\u2026)", "copy_companions", true,
     "Copies the files a camera or an editor keeps beside a photo or clip (XMP sidecars, WAV "
     "voice memos, THM thumbnails) along with it, into the same folder, renamed with it when a "
     "name is taken.",
     &SettingsPage::var_companions, &SettingsPage::toggle_companions},
    {"Show Atlas (Map)", "enable_atlas", true,
     "Enables the Atlas tab where you can view your photo locations on a map.",
     &SettingsPage::var_enable_atlas, &SettingsPage::toggle_atlas},
    {"Sound Effects", "sound_notifications", true,
     "Plays a professional chime when a transfer completes and the drive is safely ejected.",
     &SettingsPage::var_sound, &SettingsPage::toggle_sound},
    {"Desktop Notifications", "desktop_notifications", true,
     "Shows a desktop notification when a card is done, or has failed, while Tarnlow's window "
     "is not the one you are working in.",
     &SettingsPage::var_notifications, &SettingsPage::toggle_notifications},
    {"Auto-Scan Atlas", "auto_scan_atlas", false,
     "Automatically refreshes the map markers as soon as a new ingest completes.",
     &SettingsPage::var_auto_atlas, &SettingsPage::toggle_auto_atlas},
};

const SwitchEntry kUpdateSwitch = {
    "Automatically Check for Updates",
    "auto_update_check",
    true,
    "Automatically check for new versions of Tarnlow on application startup.",
    &SettingsPage::var_auto_update_check,
    &SettingsPage::toggle_auto_update_check};

// An option menu: its entries (the stored values its setting knows), and
// the stored value shown even when it is none of them (the menu still
// offers only its entries; a job reads that value as the default, and says
// so in the log).
template <std::size_t N>
QComboBox* option_menu(QWidget* parent, const std::array<std::string_view, N>& stored_values,
                       const QString& current) {
  QStringList entries;
  for (const std::string_view value : stored_values) {
    entries.append(QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
  }
  auto* menu = new QComboBox(parent);
  menu->addItems(entries);
  // The match is exact, letter case included. setCurrentText on a menu that is not editable
  // ignores a text it has no entry for, so without this branch an unknown stored value would be
  // hidden behind the first entry.
  if (!entries.contains(current)) {
    // Shown, not offered: an editable field carries a text of its own.
    menu->setEditable(true);
    // The line edit exists only once the menu is editable, so setEditable comes first. Read-only,
    // it shows the text without letting the user type a value.
    menu->lineEdit()->setReadOnly(true);
    menu->setEditText(current);
  } else {
    menu->setCurrentText(current);
  }
  return menu;
}

// The captions of the ASC MHL notes, in engine::kAscmhlNoteKeys' order.
const std::array<const char*, 3> kNoteCaptions = {"Author:", "Location:", "Comment:"};

// The layout has no parent yet: the caller must add it to another layout, which then takes it
// over.
QHBoxLayout* row_layout(int left, int top, int right, int bottom) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(left, top, right, bottom);
  return row;
}

// Puts a switch into the Preferences grid at index (three to a row); below,
// what belongs to the switch. The cells keep to the top of their row, which
// the notes under a switch make taller.
void place_switch(QGridLayout* grid, QWidget* widget, int index, QWidget* below = nullptr) {
  auto* cell = row_layout(15, 10, 15, 10);
  cell->addWidget(widget);
  cell->addStretch(1);
  if (below == nullptr) {
    grid->addLayout(cell, index / 3, index % 3, Qt::AlignTop);
    return;
  }
  auto* stack = new QVBoxLayout;
  stack->setSpacing(0);
  stack->addLayout(cell);
  stack->addWidget(below);
  grid->addLayout(stack, index / 3, index % 3, Qt::AlignTop);
}

// The switch of entry on box, showing its stored value into the page's
// variable, with its tooltip in the palette named theme; the page keeps
// both in toggles and tooltips.
ToggleButton* make_switch(SettingsPage& page, settings::SettingsManager& settings, QWidget* box,
                          const SwitchEntry& entry, const QString& theme) {
  Variable& variable = page.*entry.variable;
  variable = std::make_shared<QVariant>(stored_flag(settings, entry.key, entry.fallback));
  const auto handler = entry.handler;
  auto* button = new ToggleButton(box, QString::fromUtf8(entry.caption), variable,
                                  [&page, handler] { (page.*handler)(); });
  page.toggles.push_back(button);
  page.tooltips.push_back(new ToolTip(button, QString::fromUtf8(entry.tooltip), theme));
  return button;
}

// A caption and its menu, side by side in row.
void add_menu_group(QWidget* box, QHBoxLayout* row, const QString& caption, QComboBox* menu) {
  auto* group = new QHBoxLayout;
  group->setContentsMargins(15, 10, 15, 10);
  auto* label = new QLabel(caption, box);
  label->setContentsMargins(5, 0, 5, 0);
  group->addWidget(label);
  group->addWidget(menu);
  row->addLayout(group);
}

// A group box in a row of its own, with the row's margins, at column's end.
void add_boxed(QVBoxLayout* column, QWidget* box, int left, int top, int right, int bottom) {
  auto* row = row_layout(left, top, right, bottom);
  row->addWidget(box);
  column->addLayout(row);
}

}  // namespace

// The page's wheel: over anything but a table or a scroll bar it scrolls
// the page by whole notches (a notch is 120 units; less scrolls nothing);
// a table keeps the wheel to itself, also at its ends.
class SettingsWheel : public QObject {
 public:
  // The scroll area is also the parent, so the filter is freed with it and nothing else has to
  // delete it.
  SettingsWheel(QScrollArea* canvas) : QObject(canvas), canvas_(canvas) {}

  // Installs the filter on the widget and then on the widgets inside it. It walks the tree once,
  // so it must run after the content is complete: a widget added later is not covered until bind
  // is called for it.
  void bind(QWidget* widget) {
    if (qobject_cast<QAbstractItemView*>(widget) != nullptr ||
        qobject_cast<QScrollBar*>(widget) != nullptr) {
      return;  // it and everything inside keep their own wheel
    }
    widget->installEventFilter(this);
    for (QObject* child : widget->children()) {
      if (auto* inner = qobject_cast<QWidget*>(child)) bind(inner);
    }
  }

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Wheel) return false;
    const auto* wheel = static_cast<QWheelEvent*>(event);
    QScrollBar* bar = canvas_->verticalScrollBar();
    // setValue clamps to the bar's range, so a turn past either end leaves the page at that end.
    bar->setValue(bar->value() +
                  wheel_pixels(wheel->pixelDelta(), wheel->angleDelta(), bar->singleStep()));
    // The event is taken even when the page did not move. This also keeps a wheel turn over a
    // naming or collision menu from changing its entry while the user scrolls past.
    return true;
  }

 private:
  QScrollArea* canvas_;
};

SettingsPage::SettingsPage(settings::SettingsManager& settings, Variable var_theme, Hooks hooks,
                           QWidget* parent)
    : QWidget(parent),
      settings_(settings),
      var_theme_(std::move(var_theme)),
      hooks_(std::move(hooks)),
      open_(&platform::open_file_or_folder) {
  choose_folder_ = [this](const QString& title, const QString& start) {
    return QFileDialog::getExistingDirectory(this, title, start);
  };
  build_canvas();
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Made in the order they are shown, which is also the Tab order.
  build_preferences(content, column);
  build_updates(content, column);
  build_report_folder(content, column);
  build_advanced(content, column);
  build_cameras(content, column);
  column->addStretch(1);

  content_ = content;
  refresh_settings_list();
  // The wheel scrolls the page over everything but the table and the bars.
  (new SettingsWheel(settings_canvas))->bind(content);
}

void SettingsPage::build_canvas() {
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  settings_canvas = new QScrollArea(this);
  settings_canvas->setObjectName(QStringLiteral("settings_canvas"));
  settings_canvas->setFrameShape(QFrame::NoFrame);
  // The content always spans the visible width; the page scrolls down.
  settings_canvas->setWidgetResizable(true);
  settings_canvas->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  settings_canvas->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  page->addWidget(settings_canvas);
}

void SettingsPage::build_preferences(QWidget* content, QVBoxLayout* column) {
  // Preferences: switches 1 to 9 in three equally wide columns.
  auto* preferences = new QGroupBox(QStringLiteral("Preferences"), content);
  auto* grid = new QGridLayout(preferences);
  for (int c = 0; c < 3; ++c) grid->setColumnStretch(c, 1);
  add_boxed(column, preferences, 10, 10, 10, 0);

  auto* dark = new ToggleButton(
      preferences, QStringLiteral("Dark Mode"), var_theme_, [this] { hooks_.apply_theme(); },
      QStringLiteral("dark"), QStringLiteral("light"));
  toggles.push_back(dark);
  place_switch(grid, dark, 0);
  const QString theme = var_theme_->toString();
  build_ascmhl_notes(preferences);
  for (std::size_t i = 0; i < std::size(kPreferenceSwitches); ++i) {
    const SwitchEntry& entry = kPreferenceSwitches[i];
    const bool manifests = entry.variable == &SettingsPage::var_ascmhl;
    place_switch(grid, make_switch(*this, settings_, preferences, entry, theme),
                 static_cast<int>(i) + 1, manifests ? notes_box_ : nullptr);
  }
  notes_box_->setEnabled(var_ascmhl->toBool());
}

void SettingsPage::build_ascmhl_notes(QWidget* parent) {
  // Captions and fields lined up under the switch's caption.
  notes_box_ = new QWidget(parent);
  notes_box_->setObjectName(QStringLiteral("ascmhl_notes"));
  auto* notes = new QGridLayout(notes_box_);
  notes->setContentsMargins(15 + ToggleSwitch::kWidth + 5, 0, 15, 10);
  notes->setColumnStretch(1, 1);
  for (std::size_t i = 0; i < ascmhl_notes.size(); ++i) {
    const int row = static_cast<int>(i);
    auto* caption = new QLabel(QString::fromLatin1(kNoteCaptions[i]), notes_box_);
    caption->setContentsMargins(0, 0, 5, 0);
    notes->addWidget(caption, row, 0);
    const std::string key(engine::kAscmhlNoteKeys[i]);
    ascmhl_notes[i] = new QLineEdit(stored_text(settings_, key.c_str(), ""), notes_box_);
    ascmhl_notes[i]->setObjectName(QString::fromStdString(key));
    caption->setBuddy(ascmhl_notes[i]);
    connect(ascmhl_notes[i], &QLineEdit::editingFinished, this, [this, i] { store_note(i); });
    notes->addWidget(ascmhl_notes[i], row, 1);
  }
}

void SettingsPage::build_updates(QWidget* content, QVBoxLayout* column) {
  // Application Updates: status, the tenth switch, the manual check.
  auto* updates = new QGroupBox(QStringLiteral("Application Updates"), content);
  auto* updates_row = new QHBoxLayout(updates);
  lbl_update_status = new QLabel(
      QStringLiteral("Tarnlow is up to date (v%1)").arg(QString::fromLatin1(kVersion)), updates);
  lbl_update_status->setContentsMargins(10, 10, 10, 10);
  updates_row->addWidget(lbl_update_status);
  ToggleButton* auto_check =
      make_switch(*this, settings_, updates, kUpdateSwitch, var_theme_->toString());
  auto_check->setContentsMargins(20, 10, 20, 10);
  updates_row->addWidget(auto_check);
  updates_row->addStretch(1);
  btn_check_updates = new QPushButton(QStringLiteral("Check for Updates"), updates);
  connect(btn_check_updates, &QPushButton::clicked, this, [this] { hooks_.check_for_updates(); });
  updates_row->addWidget(btn_check_updates);
  add_boxed(column, updates, 10, 5, 10, 10);
}

void SettingsPage::build_report_folder(QWidget* content, QVBoxLayout* column) {
  auto* report_row = row_layout(10, 5, 10, 10);
  auto* report_caption = new QLabel(QStringLiteral("Reports Folder:"), content);
  report_caption->setContentsMargins(5, 0, 10, 0);
  report_row->addWidget(report_caption);
  // Where the reports really go, also when the stored value is no text.
  lbl_report_dir =
      new QLabel(QString::fromStdString(engine::report_directory(settings_).string()), content);
  lbl_report_dir->setObjectName(QStringLiteral("lbl_report_dir"));
  lbl_report_dir->setCursor(Qt::PointingHandCursor);
  lbl_report_dir->setContentsMargins(5, 0, 5, 0);
  lbl_report_dir->installEventFilter(this);
  report_row->addWidget(lbl_report_dir);
  auto* change = new QPushButton(QStringLiteral("Change..."), content);
  connect(change, &QPushButton::clicked, this, &SettingsPage::change_report_dir);
  report_row->addWidget(change);
  report_row->addStretch(1);
  column->addLayout(report_row);
}

void SettingsPage::build_advanced(QWidget* content, QVBoxLayout* column) {
  // Advanced Behavior: naming pattern, collision policy, extensions.
  auto* advanced = new QGroupBox(QStringLiteral("Advanced Behavior"), content);
  auto* advanced_row = new QHBoxLayout(advanced);
  naming_menu = option_menu(advanced, engine::kNamingConventions,
                            stored_text(settings_, "naming_convention", "YYYY/M.D.YYYY"));
  store_choices(naming_menu, "naming_convention");
  add_menu_group(advanced, advanced_row, QStringLiteral("Folder Naming Pattern:"), naming_menu);
  conflict_menu = option_menu(advanced, engine::kConflictPolicies,
                              stored_text(settings_, "conflict_policy", "rename"));
  store_choices(conflict_menu, "conflict_policy");
  add_menu_group(advanced, advanced_row, QStringLiteral("On Name Collision:"), conflict_menu);
  btn_manage_extensions = new QPushButton(QStringLiteral("Manage Tracked Extensions"), advanced);
  connect(btn_manage_extensions, &QPushButton::clicked, this,
          &SettingsPage::open_extension_manager);
  advanced_row->addWidget(btn_manage_extensions);
  advanced_row->addStretch(1);
  add_boxed(column, advanced, 10, 5, 10, 10);
}

void SettingsPage::store_choices(QComboBox* menu, const char* key) {
  connect(menu, &QComboBox::activated, this, [this, menu, key](int index) {
    const Status stored = settings_.set(key, menu->itemText(index).toStdString());
    if (!stored.is_ok()) show_save_error(stored);
  });
}

void SettingsPage::build_cameras(QWidget* content, QVBoxLayout* column) {
  // Configured Cameras: the buttons and the table.
  auto* cameras = new QGroupBox(QStringLiteral("Configured Cameras"), content);
  auto* cameras_column = new QVBoxLayout(cameras);
  auto* buttons = row_layout(5, 5, 5, 10);
  const auto role_button = [cameras, buttons](const char* caption, const char* role) {
    auto* button = new QPushButton(QString::fromLatin1(caption), cameras);
    button->setProperty("role", QString::fromLatin1(role));
    buttons->addWidget(button);
    return button;
  };
  btn_add_source = role_button("Add Source", "Action");
  connect(btn_add_source, &QPushButton::clicked, this, &SettingsPage::add_drive);
  QPushButton* remove = role_button("Remove Selected", "Stop");
  connect(remove, &QPushButton::clicked, this, &SettingsPage::remove_camera);
  QPushButton* save = role_button("Save Configuration", "Save");
  connect(save, &QPushButton::clicked, this, &SettingsPage::save_settings);
  buttons->addStretch(1);
  cameras_column->addLayout(buttons);
  build_cameras_table(cameras, cameras_column);
  add_boxed(column, cameras, 10, 10, 10, 10);
}

void SettingsPage::build_cameras_table(QWidget* cameras, QVBoxLayout* cameras_column) {
  tree = new QTreeWidget(cameras);
  tree->setObjectName(QStringLiteral("tree"));
  tree->setRootIsDecorated(false);
  tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tree->setFixedHeight(250);  // never follows its content
  tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  connect(tree, &QTreeWidget::itemDoubleClicked, this, &SettingsPage::edit_drive);
  tree->setHeaderLabels({"Drive Name", "Destination Folders", "Atlas", "Last Synced", "Status",
                         "Files Imported", "Verification"});
  const int widths[kTableColumns] = {150, 250, 60, 140, 100, 110, 110};
  for (int c = 0; c < kTableColumns; ++c) tree->setColumnWidth(c, widths[c]);
  for (int c : {2, 5, 6}) tree->headerItem()->setTextAlignment(c, Qt::AlignCenter);
  auto* table_box = row_layout(5, 5, 5, 5);
  table_box->addWidget(tree);
  cameras_column->addLayout(table_box);
}

// After build() the pointer is null and the delete does nothing; the scroll area then frees the
// content with its other children.
SettingsPage::~SettingsPage() { delete content_; }  // never shown

void SettingsPage::build() {
  if (content_ == nullptr) return;
  // setWidget makes the scroll area the owner. Clearing the pointer records that, so a later call
  // returns at once and the destructor leaves the content to its new owner.
  settings_canvas->setWidget(content_);
  content_ = nullptr;
}

}  // namespace tarnlow::ui
