// The Settings page, offscreen: every switch's key and log line, the Atlas
// tab, the cameras table, removing drives, the menus, the report folder,
// the wheel, and Monitor Upon Startup with its autostart entry.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWheelEvent>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>

#include "engine/job_settings.h"
#include "engine/report_folder.h"
#include "log/log.h"
#include "settings/settings_manager.h"
#include "support/scratch_mount.h"
#include "support/temp_dir.h"
#include "ui/dashboard_page.h"
#include "ui/drive_entry_dialog.h"
#include "ui/extension_manager_dialog.h"
#include "ui/rounded_frame.h"
#include "ui/settings_page.h"
#include "ui/tarnlow_gui.h"
#include "window_test_support.h"

using tarnlow::settings::Json;
using tarnlow::ui::DriveEntry;
using tarnlow::ui::DriveEntryDialog;
using tarnlow::ui::TarnlowGUI;

namespace {

using tarnlow::testing::answer_next_box;

// The defaults of a program whose folder (and home) is folder.
Json defaults_in(const std::filesystem::path& folder) {
  // Home and base folder are the same path and macos is fixed to false, so the defaults depend
  // only on the folder passed in and not on the machine or user running the test.
  return tarnlow::settings::default_settings({.macos = false, .home = folder, .base_dir = folder});
}
using tarnlow::testing::Store;

// Fills the next drive dialog (name; one destination text per row, with
// its Atlas choice; rows added as needed) and saves it.
void fill_next_drive_dialog(const QString& label,
                            const std::vector<std::pair<QString, bool>>& rows) {
  // This only registers a callback, so it must be called before the action that opens the dialog:
  // that action does not return until the dialog closes. The label and rows are captured by value
  // because the callback runs after this function has returned.
  tarnlow::testing::on_next_modal<DriveEntryDialog>([label, rows](DriveEntryDialog* dialog) {
    dialog->drive_label_field()->entry->setText(label);
    while (dialog->dest_vars().size() < rows.size()) dialog->add_destination_row(QString());
    // Rows are added but not taken away, so a dialog that opens with more rows than were passed
    // keeps its extra ones. When a drive with the single folder /shared is edited and one row is
    // passed, that row is overwritten and none is added.
    for (std::size_t i = 0; i < rows.size(); ++i) {
      dialog->dest_vars()[i].path->entry->setText(rows[i].first);
      dialog->dest_vars()[i].atlas->setChecked(rows[i].second);
    }
    // on_ok() refuses a blank label or a dialog without a destination and shows a box instead of
    // closing, so callers must pass a label and at least one path that is not blank.
    dialog->on_ok();
  });
}

// The queue is drained by hand first, so a line logged just before the call is already in the
// widget without waiting for the window to fetch it. The result is the whole log of this window,
// which is why callers look at its end or compare it with an earlier copy.
QString log_text(TarnlowGUI& gui) {
  gui.dashboard_page()->poll_log_queue();
  return gui.dashboard_page()->txt_log->text_widget->toPlainText();
}

// One string list per row lets a single comparison cover every column: label, destinations, Atlas
// mark, last sync, state, files imported and verification.
QStringList row_values(const QTreeWidgetItem* row) {
  QStringList values;
  for (int c = 0; c < row->columnCount(); ++c) values << row->text(c);
  return values;
}

}  // namespace

// Qt Test runs each private slot as a test, apart from init(). The tests act on the page through
// its public members, and they register the answer to a dialog or message box before the action
// that opens it, because a modal window holds that action until it is closed. The answers collect
// title and text in turn, so one box adds two strings to the list.
class SettingsPageTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls this before each test slot, so log state left by one test does not carry over
  // into the next one.
  void init() { tarnlow::log::reset_for_tests(); }

  // Each switch stores its key at once and logs its line, on and off.
  void switchesStoreTheirKeyAndLogTheirLine() {
    // The index is the switch's position in the page's toggles and the key must hold a boolean.
    // The two lines are the log messages without the prefix that stands before them in the log.
    struct Case {
      int index;
      const char* key;
      const char* on_line;
      const char* off_line;
    };
    // Positions 0 and 1 are left out. Dark Mode stores a palette name instead of a boolean and is
    // checked after the loop; Monitor Upon Startup also writes an autostart entry and has a test
    // of its own.
    const Case cases[] = {
        {2, "verify_checksum",
         "Checksum Verification Enabled: Copied files will be verified byte-for-byte.",
         "Checksum Verification Disabled: Files will copy slightly faster, but without "
         "byte-for-byte verification."},
        {3, "auto_eject",
         "Auto-Eject Enabled: Drives will automatically disconnect after successful copying.",
         "Auto-Eject Disabled: You must manually eject drives after copying."},
        {4, "sort_media_types",
         "Media Sorting Enabled: Files will be organized into Photos and Videos folders.",
         "Media Sorting Disabled: Files will be placed directly into date folders."},
        {5, "generate_report", "Transfer Reports Enabled.", "Transfer Reports Disabled."},
        {6, "write_ascmhl", "ASC MHL Manifests: Enabled", "ASC MHL Manifests: Disabled"},
        {7, "copy_companions", "Companion Files: Enabled", "Companion Files: Disabled"},
        {8, "enable_atlas", "Atlas Tab Enabled.", "Atlas Tab Disabled."},
        {9, "sound_notifications", "Audible Notifications: Enabled",
         "Audible Notifications: Disabled"},
        {10, "desktop_notifications", "Desktop Notifications: Enabled",
         "Desktop Notifications: Disabled"},
        {11, "auto_scan_atlas", "Auto-Scan Atlas: Enabled", "Auto-Scan Atlas: Disabled"},
        {12, "auto_update_check", "Automatic Update Checking: Enabled",
         "Automatic Update Checking: Disabled"},
    };
    Store store;
    TarnlowGUI gui(store.settings);
    // The table goes up to index 12, so 13 switches must exist before the loop may index them. A
    // switch added or moved on the page shifts these positions, which other tests here also use as
    // bare numbers.
    QCOMPARE(gui.settings_page()->toggles.size(), std::size_t{13});
    QCOMPARE(gui.settings_page()->tooltips.size(), std::size_t{12});
    for (const Case& c : cases) {
      tarnlow::ui::ToggleSwitch* toggle =
          gui.settings_page()->toggles[static_cast<std::size_t>(c.index)]->toggle_switch();
      // The starting state is read for each switch because the defaults differ: companion files
      // start on, while ASC MHL manifests start off.
      const bool before = store.settings.get(c.key).get<bool>();
      QCOMPARE(toggle->is_on(), before);  // starts from the stored value
      // The key is a plain character pointer, so it is wrapped in a string_view; comparing the
      // pointers would compare addresses and not text.
      if (std::string_view(c.key) == "copy_companions") {
        QCOMPARE(gui.settings_page()->toggles[static_cast<std::size_t>(c.index)]->label()->text(),
                 QString("Copy Companion Files (XMP, WAV, THM\u2026)"));
        QVERIFY(before);  // on by default
      }
      for (int flip = 0; flip < 2; ++flip) {
        // Two flips show both log lines whatever the default is, and leave the setting as it was.
        // With a default of true, the first flip gives now = false and expects the off line, and
        // the second gives now = true and expects the on line.
        const bool now = flip == 0 ? !before : before;
        toggle->toggle();
        QVERIFY2(store.settings.get(c.key) == Json(now), c.key);
        const QStringList lines = log_text(gui).split('\n');
        // Only the newest line is looked at, so the switch's own message must be the last thing
        // logged by the flip. The prefix before the colon is not compared.
        QVERIFY2(lines.last().endsWith(QString(": ") + (now ? c.on_line : c.off_line)), c.key);
      }
    }
    // Dark Mode stores the palette through apply_theme.
    const bool dark = store.settings.get("theme") == Json("dark");
    // The switch is on exactly when the stored text is "dark", so this state cannot be read with
    // get<bool>() as in the loop.
    QCOMPARE(gui.settings_page()->toggles[0]->toggle_switch()->is_on(), dark);
    gui.settings_page()->toggles[0]->toggle_switch()->toggle();
    QVERIFY(store.settings.get("theme") == Json(dark ? "light" : "dark"));
  }

  void atlasSwitchRemovesTheTabAndPutsItBackBeforeSettings() {
    Store store;
    TarnlowGUI gui(store.settings);
    tarnlow::ui::ToggleSwitch* atlas = gui.settings_page()->toggles[8]->toggle_switch();
    // Atlas is brought to the front first, so the switch has to remove the tab that is being
    // shown.
    gui.notebook->setCurrentWidget(gui.tab_atlas);
    atlas->toggle();
    // indexOf() gives -1 for a widget that is not a page of the notebook. The same page pointer is
    // looked up again after the second flip, so the page must outlive its removal and be put back,
    // not built anew.
    QCOMPARE(gui.notebook->indexOf(gui.tab_atlas), -1);
    QCOMPARE(gui.notebook->count(), 3);
    atlas->toggle();
    // The place is checked relative to Settings: an Atlas tab simply appended after Settings would
    // fail here.
    QCOMPARE(gui.notebook->indexOf(gui.tab_atlas), gui.notebook->indexOf(gui.tab_settings) - 1);
    QCOMPARE(gui.notebook->tabText(gui.notebook->indexOf(gui.tab_atlas)), QString("Atlas"));
  }

  // One row per drive in stored order: destinations, Atlas mark by the
  // folders' flags, the stored record or its defaults, "Idle".
  void tableShowsDrivesMarksAndRecords() {
    Store store;
    // An Atlas flag belongs to a folder and not to a drive, so SOME is mixed because /shared is on
    // and /off is off. A destination stored as bare text counts as a list of one. The labels are
    // not in alphabetical order, so a table sorted by name would fail.
    tarnlow::testing::qexpect_ok(store.settings.set("target_drives", Json::parse(R"({
      "ALL ON": ["/a", "/shared"], "NONE": ["/off"], "SOME": ["/shared", "/off"],
      "EMPTY": [], "ONE TEXT": "/single"})")));
    tarnlow::testing::qexpect_ok(
        store.settings.set("atlas_disabled_dests", Json::parse(R"(["/off"])")));
    tarnlow::testing::qexpect_ok(store.settings.set(
        "drive_metadata",
        Json::parse(
            R"({"SOME": {"last_synced": "2026-12-01 09:30", "files": 17, "verification": "PASSED"}})")));
    TarnlowGUI gui(store.settings);
    QCOMPARE(gui.settings_page()->tree->topLevelItemCount(), 5);
    // The check mark needs every folder of the drive to be on, and a drive with no folders gets
    // the cross. Only SOME has a stored record; the others show "Never", "0" and "-".
    const QList<QStringList> expected = {
        {"ALL ON", "/a, /shared", "\u2714", "Never", "Idle", "0", "-"},
        {"NONE", "/off", "\u2716", "Never", "Idle", "0", "-"},
        {"SOME", "/shared, /off", "Mixed", "2026-12-01 09:30", "Idle", "17", "PASSED"},
        {"EMPTY", "", "\u2716", "Never", "Idle", "0", "-"},
        {"ONE TEXT", "/single", "\u2714", "Never", "Idle", "0", "-"}};
    for (int i = 0; i < 5; ++i)
      QCOMPARE(row_values(gui.settings_page()->tree->topLevelItem(i)), expected[i]);
    QCOMPARE(gui.settings_page()->tree->headerItem()->text(5), QString("Files Imported"));
    // Extended selection is what lets Remove Selected work on several drives at once.
    QCOMPARE(gui.settings_page()->tree->selectionMode(), QAbstractItemView::ExtendedSelection);
  }

  // Remove Selected asks first; then the drives leave the configuration
  // (the monitor stops ingesting them) and their history stays.
  void removeSelectedAsksThenRemovesTheDrivesAndKeepsTheirHistory() {
    Store store;
    tarnlow::testing::qexpect_ok(store.settings.set(
        "target_drives", Json::parse(R"({"A": ["/a"], "B": ["/b"], "C": ["/c"]})")));
    tarnlow::testing::qexpect_ok(store.settings.set(
        "drive_metadata",
        Json::parse(R"({"A": {"last_synced": "x", "files": 1, "verification": "PASSED"}})")));
    TarnlowGUI gui(store.settings);
    // Rows 0 and 2 are chosen because they are not neighbours: once A is gone, C has moved from
    // row 2 to row 1, so a removal that relied on the old row numbers would miss it.
    gui.settings_page()->tree->topLevelItem(0)->setSelected(true);
    gui.settings_page()->tree->topLevelItem(2)->setSelected(true);

    QStringList seen;
    answer_next_box(QMessageBox::No, &seen);
    gui.settings_page()->remove_camera();
    // value(1) is the text of the box, after its title at 0. It gives an empty string when no box
    // was answered, so the test fails with a message where plain indexing would go out of range.
    QCOMPARE(seen.value(1),
             QString("Remove 2 drive(s) from Tarnlow? Their files stay where they are."));
    QCOMPARE(gui.settings_page()->tree->topLevelItemCount(), 3);
    QVERIFY(store.settings.get("target_drives").size() == 3);

    seen.clear();
    answer_next_box(QMessageBox::Yes, &seen);
    gui.settings_page()->remove_camera();
    QCOMPARE(gui.settings_page()->tree->topLevelItemCount(), 1);
    QVERIFY(store.settings.get("target_drives") == Json::parse(R"({"B": ["/b"]})"));
    // Records are kept under the drive's label in a separate setting, so removing the drive from
    // target_drives leaves its record alone.
    QVERIFY(store.settings.get("drive_metadata").contains("A"));
    // A's record is still stored at this point. Rebuilding the table shows that rows come from the
    // configured drives only; a list that also drew on the records would bring A back and count
    // two.
    gui.settings_page()->refresh_settings_list();
    QCOMPARE(gui.settings_page()->tree->topLevelItemCount(), 1);  // they do not come back

    seen.clear();
    // No answer is registered here, so a box would wait for the user; the call has to return by
    // itself.
    gui.settings_page()->remove_camera();  // nothing selected: nothing asked
    QVERIFY(seen.isEmpty());
  }

  void saveConfigurationConfirmsEvenWhenNothingChanged() {
    Store store;
    TarnlowGUI gui(store.settings);
    QStringList seen;
    answer_next_box(QMessageBox::Ok, &seen);
    gui.settings_page()->save_settings();
    // Comparing the whole list pins both the title and the text of the box.
    QCOMPARE(seen, QStringList({"Saved", "Settings saved successfully!"}));
  }

  // A write that does not reach the disk is never shown as done: adding a
  // drive or saving says "Error" with the reason, once, and the file on
  // disk stays whole.
  void aFailedWriteSaysErrorNotSuccess() {
    tarnlow::testing::ScratchMount mount;
    if (!mount.mounted()) QSKIP("mounting a tmpfs needs root; CI runs as root");
    // The settings file lives on the scratch mount, so making the mount read-only later makes its
    // writes fail while the manager and window go on running.
    tarnlow::settings::SettingsManager settings(mount.path() / "settings.json",
                                                defaults_in(mount.path()));
    // The nested braces become the JSON object {"CARD": ["/a"]}: a list whose entries are all
    // pairs starting with a string turns into an object, while {"/a"} stays an array.
    tarnlow::testing::qexpect_ok(settings.set("target_drives", {{"CARD", {"/a"}}}));
    // The copy is taken once the drive is stored and before the window exists, so the comparison
    // at the end also catches a window that changes the file while it is being built.
    const std::string before = tarnlow::testing::read_file(mount.path() / "settings.json");
    TarnlowGUI gui(settings);
    // This has to come after the set() call above, which must succeed for there to be a file to
    // compare.
    mount.make_read_only();

    // Both the dialog's input and the box's answer are registered before add_drive(), which runs
    // through the two windows in one call.
    fill_next_drive_dialog("NEW", {{"/new", true}});
    QStringList seen;
    answer_next_box(QMessageBox::Ok, &seen);
    gui.settings_page()->add_drive();
    // Two strings mean one box: the failure is reported a single time, with no "Saved" or
    // "Success" before or after it.
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen[0], QString("Error"));
    // Only the start is compared, because the text goes on with a quoted path and the mount point
    // is not a fixed name.
    QVERIFY2(seen[1].startsWith("Failed to save settings: Read-only file system: '"),
             qPrintable(seen[1]));

    seen.clear();
    answer_next_box(QMessageBox::Ok, &seen);
    gui.settings_page()->save_settings();
    QCOMPARE(seen.value(0), QString("Error"));
    QCOMPARE(tarnlow::testing::read_file(mount.path() / "settings.json"), before);
  }

  // A report folder the settings file did not take is not shown, logged or
  // used as the new one: "Error" says why, and the old folder stays.
  void aReportFolderThatIsNotStoredSaysErrorAndKeepsTheOld() {
    tarnlow::testing::ScratchMount mount;
    if (!mount.mounted()) QSKIP("mounting a tmpfs needs root; CI runs as root");
    tarnlow::settings::SettingsManager settings(mount.path() / "settings.json",
                                                defaults_in(mount.path()));
    tarnlow::testing::qexpect_ok(settings.set("report_directory", "/old reports"));
    tarnlow::testing::qexpect_ok(settings.set("target_drives", {{"CARD", {"/a"}}}));
    const std::string before = tarnlow::testing::read_file(mount.path() / "settings.json");
    TarnlowGUI gui(settings);
    mount.make_read_only();
    // The replacement chooser answers at once with a fixed folder, so no file dialog opens and
    // change_report_dir() goes on as if the user had picked it.
    gui.settings_page()->set_folder_chooser(
        [](const QString&, const QString&) { return QString("/new reports"); });

    QStringList seen;
    answer_next_box(QMessageBox::Ok, &seen);
    gui.settings_page()->change_report_dir();
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen[0], QString("Error"));
    QVERIFY2(seen[1].startsWith("Failed to save settings: Read-only file system: '"),
             qPrintable(seen[1]));
    QCOMPARE(gui.settings_page()->lbl_report_dir->text(), QString("/old reports"));
    QVERIFY(!log_text(gui).contains("Report directory changed to"));
    // The engine is asked as well as the label, because a value kept in memory after the failed
    // write would still send reports to the new folder even though the page showed the old one.
    QCOMPARE(QString::fromStdString(tarnlow::engine::report_directory(settings).string()),
             QString("/old reports"));
    QCOMPARE(tarnlow::testing::read_file(mount.path() / "settings.json"), before);
  }

  // A switch or a menu choice the file did not take says "Error" too.
  void aSwitchOrMenuThatIsNotStoredSaysError() {
    tarnlow::testing::ScratchMount mount;
    if (!mount.mounted()) QSKIP("mounting a tmpfs needs root; CI runs as root");
    tarnlow::settings::SettingsManager settings(mount.path() / "settings.json",
                                                defaults_in(mount.path()));
    tarnlow::testing::qexpect_ok(settings.set("target_drives", {{"CARD", {"/a"}}}));
    TarnlowGUI gui(settings);
    mount.make_read_only();
    tarnlow::ui::SettingsPage* page = gui.settings_page();
    // Calling activated() emits the combo box's signal for a choice made by the user;
    // setCurrentIndex() would not emit it. The emission alone does not move the current entry. The
    // pointer captured by the lambdas stays valid because the window is declared before them.
    const std::pair<const char*, std::function<void()>> actions[] = {
        {"Dark Mode", [page] { page->toggles[0]->toggle_switch()->toggle(); }},
        {"Checksum Verification", [page] { page->toggles[2]->toggle_switch()->toggle(); }},
        {"Show Atlas", [page] { page->toggles[8]->toggle_switch()->toggle(); }},
        {"Folder Naming Pattern", [page] { page->naming_menu->activated(1); }},
        {"On Name Collision", [page] { page->conflict_menu->activated(2); }},
    };
    for (const auto& [name, act] : actions) {
      // The list is new for each action, so an "Error" from the action before cannot satisfy this
      // check. The mount stays read-only, so each action has to meet and report its own failure.
      QStringList seen;
      answer_next_box(QMessageBox::Ok, &seen);
      act();
      QVERIFY2(seen.value(0) == "Error", name);
      QVERIFY2(seen.value(1).startsWith("Failed to save settings: Read-only file system: '"), name);
    }
  }

  // The three notes sit under the ASC MHL switch, above the next row, with
  // their captions; they are enabled only while manifests are on, start
  // from the store, and store their trimmed text once edited (a field left
  // as it was stores and logs nothing); a later window shows what was stored
  // and the engine's next job reads it.
  void ascmhlNotesSitUnderTheSwitchAndStoreTheirTrimmedText() {
    Store store;
    // Only the location is stored beforehand. It shows that the fields start from the store, while
    // the author, left alone, starts empty.
    tarnlow::testing::qexpect_ok(store.settings.set("ascmhl_location", "Stage 4"));
    TarnlowGUI gui(store.settings);
    gui.resize(1280, 900);
    // The tab must be in front and the window exposed before anything is measured: isVisible() is
    // false for widgets on a hidden tab, and positions are settled only once the layout has run.
    gui.notebook->setCurrentWidget(gui.tab_settings);
    gui.show();
    QVERIFY(QTest::qWaitForWindowExposed(&gui));
    tarnlow::ui::SettingsPage* page = gui.settings_page();
    const std::array<QLineEdit*, 3> notes = page->ascmhl_notes;
    tarnlow::ui::ToggleButton* manifests = page->toggles[6];
    QCOMPARE(manifests->label()->text(), QString("Write ASC MHL Manifests"));
    const QStringList captions = {"Author:", "Location:", "Comment:"};
    // The widgets may have different parents, so their positions are mapped to the page before
    // they are compared.
    const auto top_in_page = [page](QWidget* widget) { return widget->mapTo(page, QPoint()); };
    // This holds the lowest edge reached so far. If the switch starts at 200 and is 30 high, the
    // first note must start at 230 or lower; if it starts at 236 and is 24 high, the second must
    // start at 260 or lower.
    int above = top_in_page(manifests).y() + manifests->height();
    for (std::size_t i = 0; i < notes.size(); ++i) {
      QVERIFY(notes[i] != nullptr);
      QLabel* caption = nullptr;
      // A caption is found through its buddy, the field it labels, so the test needs no object
      // names and also shows that each field is tied to its caption.
      for (QLabel* label : page->findChildren<QLabel*>()) {
        if (label->buddy() == notes[i]) caption = label;
      }
      QVERIFY(caption != nullptr);
      QCOMPARE(caption->text(), captions[static_cast<qsizetype>(i)]);
      QVERIFY(caption->isVisible() && notes[i]->isVisible());
      // In the switch's column, one below the other, left of the next column.
      const QPoint at = top_in_page(notes[i]);
      QVERIFY2(at.y() >= above, qPrintable(captions[static_cast<qsizetype>(i)]));
      QVERIFY(top_in_page(caption).x() >= top_in_page(manifests->label()).x());
      QVERIFY(at.x() + notes[i]->width() <= top_in_page(page->toggles[7]).x());
      above = at.y() + notes[i]->height();
      QVERIFY(!notes[i]->isEnabled());  // manifests are off by default
    }
    // After the loop this is the bottom of the last note, so the row below must have been pushed
    // down and not overlapped.
    QVERIFY(above <= top_in_page(page->toggles[9]).y());  // Sound Effects, the next row
    QCOMPARE(notes[0]->text(), QString());
    QCOMPARE(notes[1]->text(), QString("Stage 4"));

    manifests->toggle_switch()->toggle();
    for (QLineEdit* note : notes) QVERIFY(note->isEnabled());
    notes[0]->setFocus();
    // The author goes through real key events, with Return making the line edit emit
    // editingFinished. The later edits use setText(), which does not emit that signal, so they
    // emit it by hand. Quotes, angle brackets and inner spaces must come through unchanged; only
    // the outer spaces go.
    QTest::keyClicks(notes[0], "  Ana \"DIT\" <Lima> ");
    QTest::keyClick(notes[0], Qt::Key_Return);
    QVERIFY(store.settings.get("ascmhl_author") == Json("Ana \"DIT\" <Lima>"));
    QCOMPARE(notes[0]->text(), QString("Ana \"DIT\" <Lima>"));
    QVERIFY(log_text(gui).endsWith(": ASC MHL author set to: Ana \"DIT\" <Lima>"));
    const QString before = log_text(gui);
    // The trailing tab is removed by trimming before the text is examined, so it is not refused as
    // a control character. What remains equals the stored author, so nothing is stored, yet the
    // field is still rewritten to the trimmed text.
    notes[0]->setText("Ana \"DIT\" <Lima>\t");
    notes[0]->editingFinished();  // the same text again: nothing stored or logged
    QCOMPARE(notes[0]->text(), QString("Ana \"DIT\" <Lima>"));
    QCOMPARE(log_text(gui), before);
    // Only spaces trim down to nothing. That differs from the stored "Stage 4", so the empty text
    // is stored and logged as cleared, not as set to a blank.
    notes[1]->setText("   ");
    notes[1]->editingFinished();
    QVERIFY(store.settings.get("ascmhl_location") == Json(""));
    QVERIFY(log_text(gui).endsWith(": ASC MHL location cleared"));
    notes[2]->setText(" Day 12 & Zo\u00eb's A001 ");
    notes[2]->editingFinished();
    QVERIFY(store.settings.get("ascmhl_comment") == Json("Day 12 & Zo\u00eb's A001"));

    // Switching manifests off only disables the fields; the notes stay stored and are there when
    // the switch is turned on again.
    manifests->toggle_switch()->toggle();
    for (QLineEdit* note : notes) QVERIFY(!note->isEnabled());
    QVERIFY(store.settings.get("ascmhl_author") == Json("Ana \"DIT\" <Lima>"));

    // Manifests are off by now, and the job still carries the notes: they are read independently
    // of the switch.
    const tarnlow::engine::JobSettings job = tarnlow::engine::read_job_settings(store.settings);
    QCOMPARE(job.ascmhl_author, std::string("Ana \"DIT\" <Lima>"));
    QCOMPARE(job.ascmhl_location, std::string());
    QCOMPARE(job.ascmhl_comment, std::string("Day 12 & Zo\u00eb's A001"));
    // A second manager reads the same file from disk, so the new window can only show what was
    // really written and not values still held in the first manager's memory.
    tarnlow::settings::SettingsManager reloaded(store.dir / "settings.json",
                                                defaults_in(store.dir.path()));
    TarnlowGUI again(reloaded);
    QCOMPARE(again.settings_page()->ascmhl_notes[0]->text(), QString("Ana \"DIT\" <Lima>"));
    QCOMPARE(again.settings_page()->ascmhl_notes[2]->text(), QString("Day 12 & Zo\u00eb's A001"));
    QVERIFY(!again.settings_page()->ascmhl_notes[2]->isEnabled());
  }

  // A note with a control character inside is refused: "Error" names it,
  // the store keeps the value before, and the field keeps what was typed.
  void anAscmhlNoteWithAControlCharacterIsRefused() {
    // The field number is the note's place on the page: 0 author, 1 location, 2 comment. The last
    // member is the complete text of the box.
    struct Case {
      std::size_t field;
      QString typed;
      QString said;
    };
    // Tab, line feed and U+0085 count as white space and would be trimmed away at either end, so
    // they stand between other characters. The bell is not white space: trimming "bell", U+0007
    // and a space removes only the space, and the bell is still found at the end.
    const Case cases[] = {
        {0, "Ana\tLima", "The author cannot hold a control character (U+0009); it was not stored."},
        {1, "Stage 4\nPinewood",
         "The location cannot hold a control character (U+000A); it was not stored."},
        {2, QString("bell") + QChar(0x07) + " ",
         "The comment cannot hold a control character (U+0007); it was not stored."},
        {2, QString("next") + QChar(0x85) + "line",
         "The comment cannot hold a control character (U+0085); it was not stored."},
        {0, QString("del") + QChar(0x7f) + "x",
         "The author cannot hold a control character (U+007F); it was not stored."},
    };
    Store store;
    // Manifests are switched on because the notes are disabled otherwise. The location gets no
    // value here, so its refused text has to leave it empty.
    tarnlow::testing::qexpect_ok(store.settings.set("write_ascmhl", true));
    tarnlow::testing::qexpect_ok(store.settings.set("ascmhl_author", "Ana"));
    tarnlow::testing::qexpect_ok(store.settings.set("ascmhl_comment", "Day 1"));
    TarnlowGUI gui(store.settings);
    tarnlow::ui::SettingsPage* page = gui.settings_page();
    const std::string file_before = tarnlow::testing::read_file(store.dir / "settings.json");
    const QString log_before = log_text(gui);
    for (const Case& c : cases) {
      QLineEdit* note = page->ascmhl_notes[c.field];
      QVERIFY(note->isEnabled());
      note->setText(c.typed);
      QStringList seen;
      answer_next_box(QMessageBox::Ok, &seen);
      note->editingFinished();
      // The box names the note and the character, written as U+ and four hexadecimal digits: 0x7f
      // becomes U+007F.
      QCOMPARE(seen, QStringList({"Error", c.said}));
      // The refused text stays in the field so that it can be corrected. The next case for the
      // same note simply replaces it.
      QCOMPARE(note->text(), c.typed);
    }
    QVERIFY(store.settings.get("ascmhl_author") == Json("Ana"));
    QVERIFY(store.settings.get("ascmhl_location") == Json(""));
    QVERIFY(store.settings.get("ascmhl_comment") == Json("Day 1"));
    // One comparison after the loop covers all the cases: a single refused note that reached the
    // disk would change the file.
    QCOMPARE(tarnlow::testing::read_file(store.dir / "settings.json"), file_before);
    QCOMPARE(log_text(gui), log_before);
  }

  // A note the settings file did not take is not kept, as the report
  // folder is not: "Error" says why, and the field, the store and the
  // engine's next job keep the note before.
  void anAscmhlNoteThatIsNotStoredSaysErrorAndKeepsTheOld() {
    tarnlow::testing::ScratchMount mount;
    if (!mount.mounted()) QSKIP("mounting a tmpfs needs root; CI runs as root");
    tarnlow::settings::SettingsManager settings(mount.path() / "settings.json",
                                                defaults_in(mount.path()));
    tarnlow::testing::qexpect_ok(settings.set("target_drives", {{"CARD", {"/a"}}}));
    tarnlow::testing::qexpect_ok(settings.set("write_ascmhl", true));
    tarnlow::testing::qexpect_ok(settings.set("ascmhl_author", "Old Name"));
    const std::string before = tarnlow::testing::read_file(mount.path() / "settings.json");
    TarnlowGUI gui(settings);
    mount.make_read_only();
    QLineEdit* author = gui.settings_page()->ascmhl_notes[0];
    author->setText("New Name");
    QStringList seen;
    answer_next_box(QMessageBox::Ok, &seen);
    author->editingFinished();
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen[0], QString("Error"));
    QVERIFY2(seen[1].startsWith("Failed to save settings: Read-only file system: '"),
             qPrintable(seen[1]));
    // A failed write puts the old note back into the field, unlike a refused control character,
    // where the typed text stays.
    QCOMPARE(author->text(), QString("Old Name"));
    QVERIFY(settings.get("ascmhl_author") == Json("Old Name"));
    // The job is read from the same manager, so it shows that the new name is gone from memory too
    // and not merely absent from the file.
    QCOMPARE(tarnlow::engine::read_job_settings(settings).ascmhl_author, std::string("Old Name"));
    QVERIFY(!log_text(gui).contains("ASC MHL author set to"));
    QCOMPARE(tarnlow::testing::read_file(mount.path() / "settings.json"), before);
  }

  // A label left empty in the file is a row that says so and can go.
  void anEmptyLabelShowsAndCanBeRemoved() {
    Store store;
    // The empty string is a valid JSON key, so a drive can really be stored under it.
    tarnlow::testing::qexpect_ok(
        store.settings.set("target_drives", Json::parse(R"({"": ["/a"], "B": ["/b"]})")));
    TarnlowGUI gui(store.settings);
    QCOMPARE(gui.settings_page()->tree->topLevelItem(0)->text(0), QString("(no label)"));
    gui.settings_page()->tree->topLevelItem(0)->setSelected(true);
    QStringList seen;
    answer_next_box(QMessageBox::Yes, &seen);
    // The row shows "(no label)" while the stored key is empty, so the removal has to use the
    // stored label. Looking up the shown text would find no such drive and leave the entry in
    // place.
    gui.settings_page()->remove_camera();
    QVERIFY(store.settings.get("target_drives") == Json::parse(R"({"B": ["/b"]})"));
  }

  // The report folder shown is where the reports go, whatever is stored.
  void aReportFolderThatIsNoTextShowsWhereReportsGo() {
    Store store;
    // A number stands where a path is expected, so the page cannot just show the stored value; it
    // has to ask the engine which folder is used instead.
    tarnlow::testing::qexpect_ok(store.settings.set("report_directory", 5));
    TarnlowGUI gui(store.settings);
    const QString really =
        QString::fromStdString(tarnlow::engine::report_directory(store.settings).string());
    // Without this check, an empty label and an empty path would agree and the comparison below
    // would prove nothing.
    QVERIFY(!really.isEmpty());
    QCOMPARE(gui.settings_page()->lbl_report_dir->text(), really);
  }

  // The menus store a choice at once, silently; a stored value that is
  // none of their entries is shown, and only the three are offered.
  void menusStoreTheirChoiceAndShowAnyStoredValue() {
    Store store;
    tarnlow::testing::qexpect_ok(store.settings.set("naming_convention", "YYYY-MM"));
    TarnlowGUI gui(store.settings);
    QCOMPARE(gui.settings_page()->naming_menu->currentText(), QString("YYYY-MM"));
    // The stored "YYYY-MM" is shown as the current text but is not added to the list, so the count
    // stays at three.
    QCOMPARE(gui.settings_page()->naming_menu->count(), 3);
    QCOMPARE(gui.settings_page()->conflict_menu->currentText(), QString("rename"));
    const QString before = log_text(gui);
    // Entry 1 of the naming menu is "YYYY/MM-DD" and entry 2 of the collision menu is "overwrite",
    // as the stored values below show. Reordering either menu changes what these numbers mean.
    gui.settings_page()->naming_menu->activated(1);
    gui.settings_page()->conflict_menu->activated(2);
    QVERIFY(store.settings.get("naming_convention") == Json("YYYY/MM-DD"));
    QVERIFY(store.settings.get("conflict_policy") == Json("overwrite"));
    QCOMPARE(log_text(gui), before);
  }

  void reportFolderChangeStoresShowsAndLogs() {
    Store store;
    tarnlow::testing::qexpect_ok(store.settings.set("report_directory", "/old reports"));
    TarnlowGUI gui(store.settings);
    QCOMPARE(gui.settings_page()->lbl_report_dir->text(), QString("/old reports"));
    QString asked_title, asked_start;
    QString answer = "/new \"reports\" é";
    // The chooser captures by reference: it records what it was asked and returns whatever answer
    // holds at that moment, so changing answer later changes the next choice without a new
    // chooser.
    gui.settings_page()->set_folder_chooser([&](const QString& title, const QString& start) {
      asked_title = title;
      asked_start = start;
      return answer;
    });
    gui.settings_page()->change_report_dir();
    QCOMPARE(asked_title, QString("Select Reports Folder"));
    QCOMPARE(asked_start, QString("/old reports"));
    QVERIFY(store.settings.get("report_directory") == Json("/new \"reports\" é"));
    QCOMPARE(gui.settings_page()->lbl_report_dir->text(), answer);
    // The quotes and the accented letter must come through the store, the label and the log
    // unchanged, so each of them is compared with the same text.
    QVERIFY(log_text(gui).endsWith(": Report directory changed to: /new \"reports\" é"));
    answer.clear();  // cancelled
    gui.settings_page()->change_report_dir();
    QVERIFY(store.settings.get("report_directory") == Json("/new \"reports\" é"));
  }

  // The wheel scrolls the page by whole notches over everything but the
  // table, which keeps the wheel even at its ends.
  void wheelScrollsThePageByNotchesButNotOverTheTable() {
    Store store;
    TarnlowGUI gui(store.settings);
    // The window is made low on purpose. If the page fitted, the scroll bar's maximum would be 0
    // and no wheel event could move it.
    gui.resize(900, 400);
    gui.notebook->setCurrentWidget(gui.tab_settings);
    gui.show();
    QVERIFY(QTest::qWaitForWindowExposed(&gui));
    QScrollBar* page = gui.settings_page()->settings_canvas->verticalScrollBar();
    QVERIFY(page->maximum() > 0);
    // The event carries only an angle delta, where 120 is one notch and a negative value scrolls
    // down. sendEvent() delivers it before returning, so the scroll bar can be read straight away.
    const auto wheel = [](QWidget* target, int delta) {
      const QPointF at(5, 5);
      QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(target, &event);
    };
    page->setValue(0);
    wheel(gui.settings_page()->lbl_report_dir, -240);  // two notches down
    // -240 is two notches of 120, and each notch moves the page by one single step.
    QCOMPARE(page->value(), 2 * page->singleStep());
    wheel(gui.settings_page()->naming_menu, 60);  // less than a notch: nothing
    QCOMPARE(page->value(), 2 * page->singleStep());
    const QString naming = gui.settings_page()->naming_menu->currentText();
    wheel(gui.settings_page()->naming_menu, 120);
    QCOMPARE(page->value(), page->singleStep());
    // A combo box normally changes its entry when the wheel turns over it, which would alter a
    // setting while the user only means to scroll.
    QCOMPARE(gui.settings_page()->naming_menu->currentText(), naming);  // the menu did not turn
    // A scroll area gets its wheel events on the viewport, so that is the target here. A table
    // that cannot scroll further would normally let the event pass to its parent, and four notches
    // would then move the page.
    wheel(gui.settings_page()->tree->viewport(), -480);
    QCOMPARE(page->value(), page->singleStep());
  }

  // The dialog's rows start from the drive and the folders' Atlas flags;
  // Save returns the trimmed, non-empty rows, or says what is missing and
  // keeps everything.
  void driveDialogValidatesAndReturnsItsTriple() {
    QWidget parent;
    DriveEntryDialog fresh(&parent, "light");
    QCOMPARE(fresh.windowTitle(), QString("Configure New Drive"));
    QCOMPARE(fresh.dest_vars().size(), std::size_t{1});
    QVERIFY(fresh.dest_vars()[0].atlas->isChecked());
    QStringList seen;
    answer_next_box(QMessageBox::Ok, &seen);
    // The label is only spaces and counts as empty after trimming. The destination is valid, so
    // the missing name alone is enough for Save to be refused.
    fresh.drive_label_field()->entry->setText("   ");
    fresh.dest_vars()[0].path->entry->setText("/backup");
    fresh.on_ok();
    QCOMPARE(seen, QStringList({"Error",
                                "Please enter a Drive Name and at least one Destination Folder."}));
    QVERIFY(!fresh.result().has_value());
    QCOMPARE(fresh.dest_vars()[0].path->entry->text(), QString("/backup"));  // nothing lost

    // The last list holds the folders whose Atlas flag is off. It may name folders of other
    // drives: /elsewhere matches no row here and does not appear in the result either.
    DriveEntryDialog edit(&parent, "dark", "EOS R5", {"/a", "/b"}, {"/b", "/elsewhere"});
    QCOMPARE(edit.windowTitle(), QString("Configure New Drive"));
    QCOMPARE(edit.dest_vars().size(), std::size_t{2});
    QVERIFY(edit.dest_vars()[0].atlas->isChecked());
    QVERIFY(!edit.dest_vars()[1].atlas->isChecked());
    QCOMPARE(edit.dest_vars()[0].path->colors().bg.name(), QString("#333333"));
    QCOMPARE(edit.drive_label_field()->colors().bg.name(), QString("#ffffff"));
    edit.add_destination_row("  ");                // only spaces: left out
    edit.add_destination_row(" /a ");              // the same folder again: kept
    edit.dest_vars()[2].atlas->setChecked(false);  // ignored with its empty row
    edit.on_ok();
    // The four rows are /a, /b, a blank one and /a with spaces. The blank row drops out together
    // with its unticked box, the last is trimmed but not merged with the first, and /b is the only
    // remaining folder with Atlas off.
    QVERIFY(edit.result() == (DriveEntry{"EOS R5", {"/a", "/b", "/a"}, {"/b"}}));
  }

  void browsingTheSourceFillsTheLabelOrWarns() {
    QWidget parent;
    DriveEntryDialog dialog(&parent);
    QString asked;
    QString chosen = "/media/me/CARD/DCIM";
    dialog.set_folder_chooser([&](const QString& title, const QString&) {
      asked = title;
      return chosen;
    });
    // The folder chooser and the label finder both capture by reference, so changing these two
    // variables sets up the next browse without replacing either function.
    std::optional<std::string> label = "CARD";
    dialog.set_label_finder([&](const std::string&) { return label; });
    dialog.browse_source();
    QCOMPARE(asked, QString("Select Source Drive"));
    QCOMPARE(dialog.drive_label_field()->entry->text(), QString("CARD"));

    // With no label found, the last part of the chosen path is used: /home/me/Card Copy gives
    // "Card Copy". It is only a guess at the volume's name, which is why a warning follows.
    label.reset();
    chosen = "/home/me/Card Copy";
    QStringList seen;
    answer_next_box(QMessageBox::Ok, &seen);
    dialog.browse_source();
    QCOMPARE(dialog.drive_label_field()->entry->text(), QString("Card Copy"));
    QCOMPARE(seen, QStringList({"Label Warning",
                                "Could not automatically detect a volume label for '/home/me/Card "
                                "Copy'.\n\nWe've defaulted to 'Card Copy', but please verify this "
                                "matches the Drive Name shown in Finder/Explorer."}));
    chosen.clear();  // cancelled: nothing changes
    dialog.browse_source();
    QCOMPARE(dialog.drive_label_field()->entry->text(), QString("Card Copy"));
  }

  // Adding: stored at the end (or in place for a known label), the Atlas
  // flags of its folders set, then "Saved", the Settings tab, "Success".
  void addDriveStoresItAndConfirmsTwice() {
    Store store;
    tarnlow::testing::qexpect_ok(
        store.settings.set("atlas_disabled_dests", Json::parse(R"(["/x"])")));
    TarnlowGUI gui(store.settings);
    gui.notebook->setCurrentWidget(gui.tab_dashboard);
    // /x starts with its flag off and is ticked here, while the new folder is not. The stored list
    // of disabled folders therefore changes from /x to the new folder: saving takes entries out as
    // well as putting them in.
    fill_next_drive_dialog(" Zoë's \"A7\" -1 ", {{"/x", true}, {"/new folder", false}});
    QStringList seen;
    answer_next_box(QMessageBox::Ok, &seen);
    // Adding shows two boxes and answer_next_box() answers one. The zero timer fires only when an
    // event loop runs, that is inside a window opened by add_drive(), so the second answer is
    // registered after the first.
    QTimer::singleShot(0, [&seen] { answer_next_box(QMessageBox::Ok, &seen); });
    gui.settings_page()->add_drive();
    // QTRY_COMPARE keeps the event loop running while it waits, so the second box may also come
    // after add_drive() has returned. Four strings are the title and text of two boxes.
    QTRY_COMPARE(seen.size(), 4);
    QCOMPARE(seen, QStringList({"Saved", "Settings saved successfully!", "Success",
                                "Drive 'Zoë's \"A7\" -1' configured successfully!"}));
    QCOMPARE(gui.notebook->currentWidget(), gui.tab_settings);
    Json expected = Json::object();
    // TEST_CARD is the drive the store starts with. It keeps its place, and the added drive comes
    // after it as row 1 of the table.
    expected["TEST_CARD"] = {(store.dir / "backup").string()};
    expected["Zoë's \"A7\" -1"] = {"/x", "/new folder"};
    QVERIFY(store.settings.get("target_drives") == expected);
    QVERIFY(store.settings.get("atlas_disabled_dests") == Json::parse(R"(["/new folder"])"));
    QCOMPARE(gui.settings_page()->tree->topLevelItem(1)->text(2), QString("Mixed"));

    // A known label: asked first; No keeps its folders and says nothing
    // more, Yes replaces them in place.
    seen.clear();
    fill_next_drive_dialog("TEST_CARD", {{"/y", true}});
    answer_next_box(QMessageBox::No, &seen);
    gui.settings_page()->add_drive();
    QCOMPARE(seen, QStringList({"Replace Drive",
                                "A drive named TEST_CARD is already configured. Replace its "
                                "destination folders?"}));
    QCOMPARE(gui.settings_page()->tree->topLevelItem(0)->text(1),
             QString::fromStdString((store.dir / "backup").string()));
    QVERIFY(store.settings.get("target_drives")["TEST_CARD"] ==
            Json::array({(store.dir / "backup").string()}));

    seen.clear();
    fill_next_drive_dialog("TEST_CARD", {{"/y", true}});
    // Three boxes come in this order: the question, "Saved" and "Success". That makes six strings,
    // and mid(2) below drops the question's title and text.
    tarnlow::testing::answer_boxes({QMessageBox::Yes, QMessageBox::Ok, QMessageBox::Ok}, &seen);
    gui.settings_page()->add_drive();
    QTRY_COMPARE(seen.size(), 6);
    QCOMPARE(seen.mid(2), QStringList({"Saved", "Settings saved successfully!", "Success",
                                       "Drive 'TEST_CARD' configured successfully!"}));
    // The replaced drive is still row 0, so its folders were changed in place and it was not
    // removed and added at the end.
    QCOMPARE(gui.settings_page()->tree->topLevelItem(0)->text(0), QString("TEST_CARD"));
    QCOMPARE(gui.settings_page()->tree->topLevelItem(0)->text(1), QString("/y"));

    // Cancelled: nothing changes, nothing is said.
    const Json before = store.settings.get("target_drives");
    tarnlow::testing::on_next_modal<DriveEntryDialog>([](DriveEntryDialog* d) { d->reject(); });
    seen.clear();
    gui.settings_page()->add_drive();
    QVERIFY(store.settings.get("target_drives") == before);
    QVERIFY(seen.isEmpty());
  }

  // Editing: a new name moves the drive to the end and leaves its history
  // under the old name; a folder shared by two drives has one Atlas flag.
  void editDriveRenamesToTheEndAndKeepsTheHistory() {
    Store store;
    tarnlow::testing::qexpect_ok(store.settings.set(
        "target_drives",
        Json::parse(R"({"A": ["/shared"], "B": ["/shared", "/b"], "C": ["/c"]})")));
    tarnlow::testing::qexpect_ok(store.settings.set(
        "drive_metadata",
        Json::parse(R"({"A": {"last_synced": "then", "files": 9, "verification": "PASSED"}})")));
    TarnlowGUI gui(store.settings);
    gui.settings_page()->edit_drive();  // nothing selected: nothing opens
    gui.settings_page()->tree->topLevelItem(0)->setSelected(true);
    // The dialog opens with A's single folder, so this one row overwrites it. The tick is taken
    // off, which switches /shared off for every drive that uses it.
    fill_next_drive_dialog("A2", {{"/shared", false}});
    QStringList seen;
    answer_next_box(QMessageBox::Ok, &seen);
    gui.settings_page()->edit_drive();
    // A2 is not yet in use, so no question about replacing comes first, and editing ends with
    // "Saved" alone, without the "Success" box shown after adding.
    QCOMPARE(seen, QStringList({"Saved", "Settings saved successfully!"}));
    QVERIFY(store.settings.get("target_drives") ==
            Json::parse(R"({"B": ["/shared", "/b"], "C": ["/c"], "A2": ["/shared"]})"));
    QVERIFY(store.settings.get("drive_metadata").contains("A"));
    QVERIFY(store.settings.get("atlas_disabled_dests") == Json::parse(R"(["/shared"])"));
    // The record stays under the old label A, so the renamed drive has none of its own and shows
    // "Never" and 0 files instead of 9.
    QCOMPARE(row_values(gui.settings_page()->tree->topLevelItem(2)),
             QStringList({"A2", "/shared", "\u2716", "Never", "Idle", "0", "-"}));
    // B was not edited, yet its mark changes: /shared is now off and /b is still on. With A gone
    // from the front, B is row 0.
    QCOMPARE(gui.settings_page()->tree->topLevelItem(0)->text(2),
             QString("Mixed"));  // B shares the flag
  }

  // Add trims, lowers and dots; a listed one is left alone (the field keeps
  // it); Remove takes the selected line; only Save gives a result.
  void extensionDialogEditsItsOwnCopy() {
    QWidget parent;
    tarnlow::ui::ExtensionManagerDialog dialog(&parent, "dark", {".jpg", ".MOV"});
    QCOMPARE(dialog.windowTitle(), QString("Manage Media Extensions"));
    QCOMPARE(dialog.field()->text(), QString("."));
    const auto add = [&dialog](const QString& typed) {
      dialog.field()->setText(typed);
      dialog.add_ext();
    };
    // The text is trimmed to "CR3", lowered to "cr3" and given its dot, so ".cr3" is added. The
    // field then goes back to a single dot, ready for the next one.
    add("  CR3 ");
    QCOMPARE(dialog.field()->text(), QString("."));
    add("jpg");  // listed already
    QCOMPARE(dialog.field()->text(), QString("jpg"));
    add("   ");
    // Typed text is lowered but listed entries are compared as they stand, so ".mov" does not
    // match ".MOV" and both are kept.
    add("mov");  // ".MOV" from a hand-edited file is another entry
    add(".");
    QCOMPARE(dialog.extensions(), QStringList({".jpg", ".MOV", ".cr3", ".mov", "."}));
    QCOMPARE(dialog.list()->count(), 5);
    dialog.remove_ext();  // nothing selected
    QCOMPARE(dialog.extensions().size(), 5);
    // Row 1 is ".MOV". Removing it must leave ".mov" in the list, so the removal has to respect
    // case too.
    dialog.list()->setCurrentRow(1);
    dialog.remove_ext();
    QCOMPARE(dialog.extensions(), QStringList({".jpg", ".cr3", ".mov", "."}));
    // Adding and removing change only the dialog's own list. The result stays empty until
    // on_save(), which is how the caller tells a saved list from a cancelled one.
    QVERIFY(!dialog.result().has_value());
    dialog.on_save();
    QCOMPARE(*dialog.result(), QStringList({".jpg", ".cr3", ".mov", "."}));
  }

  // The page stores what the dialog saves, even an empty list, and logs
  // it; a cancelled dialog changes nothing.
  void manageExtensionsStoresTheSavedList() {
    Store store;
    tarnlow::testing::qexpect_ok(
        store.settings.set("media_extensions", Json::parse(R"([".jpg", ".mov"])")));
    TarnlowGUI gui(store.settings);
    tarnlow::testing::on_next_modal<tarnlow::ui::ExtensionManagerDialog>(
        [](tarnlow::ui::ExtensionManagerDialog* dialog) {
          dialog->field()->setText("ARW");
          dialog->add_ext();
          dialog->on_save();
        });
    gui.settings_page()->open_extension_manager();
    QVERIFY(store.settings.get("media_extensions") == Json::parse(R"([".jpg", ".mov", ".arw"])"));
    QVERIFY(log_text(gui).endsWith(": Tracked extensions updated: .jpg, .mov, .arw"));

    tarnlow::testing::on_next_modal<tarnlow::ui::ExtensionManagerDialog>(
        [](tarnlow::ui::ExtensionManagerDialog* dialog) {
          dialog->field()->setText("png");
          dialog->add_ext();
          // An entry is added before the dialog is rejected, so the unchanged setting below shows
          // that edits are thrown away and not written as they are made.
          dialog->reject();
        });
    gui.settings_page()->open_extension_manager();
    QVERIFY(store.settings.get("media_extensions") == Json::parse(R"([".jpg", ".mov", ".arw"])"));

    tarnlow::testing::on_next_modal<tarnlow::ui::ExtensionManagerDialog>(
        [](tarnlow::ui::ExtensionManagerDialog* dialog) {
          // Removing row 0 moves the next entry up, so the loop always takes the first one until
          // none is left. The row has to be chosen each time because remove_ext() does nothing
          // without a selection.
          while (dialog->list()->count() > 0) {
            dialog->list()->setCurrentRow(0);
            dialog->remove_ext();
          }
          dialog->on_save();
        });
    gui.settings_page()->open_extension_manager();
    // An empty list is a valid choice: it is stored as an empty array and not replaced by the
    // defaults or the former list.
    QVERIFY(store.settings.get("media_extensions") == Json::array());
    QVERIFY(log_text(gui).endsWith(": Tracked extensions updated: "));
  }

  // Monitor Upon Startup writes and removes the autostart entry; when that
  // fails, the switch, the setting and the entry stay as they were.
  void monitorUponStartupKeepsTheAutostartEntryAndSpringsBackOnFailure() {
    Store store;
    tarnlow::testing::TempDir config;
    // qgetenv() returns a null array when the variable is not set and an empty one when it is set
    // to nothing. The check at the end needs this difference to restore the same state.
    const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
    // The variable points to a temporary folder before any switch is flipped, so the entry is
    // written there and the autostart folder of the user running the test is left alone.
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.path().string()));
    const auto entry = config / "autostart" / "tarnlow.desktop";
    TarnlowGUI gui(store.settings);
    tarnlow::ui::ToggleSwitch* startup = gui.settings_page()->toggles[1]->toggle_switch();

    startup->toggle();
    QVERIFY(store.settings.get("run_on_startup") == Json(true));
    QVERIFY(std::filesystem::exists(entry));
    // The entry starts the program that is running (an installed one:
    // /usr/bin/tarnlow).
    const std::string exec =
        "Exec=\"" + QCoreApplication::applicationFilePath().toStdString() + "\"\n";
    // The path stands in double quotes, so a program folder with spaces in its name is still read
    // as one word. The line break in the searched text makes sure nothing follows the path.
    QVERIFY(tarnlow::testing::read_file(entry).find(exec) != std::string::npos);
    QVERIFY(log_text(gui).endsWith(": Added to startup (autostart entry created)"));
    startup->toggle();
    QVERIFY(store.settings.get("run_on_startup") == Json(false));
    QVERIFY(!std::filesystem::exists(entry));
    QVERIFY(log_text(gui).endsWith(": Removed from startup"));
    // Turned off after the entry was deleted by hand.
    startup->toggle();
    std::filesystem::remove(entry);
    // A missing entry is not a failure when switching off: the goal is already reached, so no box
    // is shown and only the log line differs from a normal removal.
    startup->toggle();
    QVERIFY(log_text(gui).endsWith(": Startup not active"));

    // A file where the autostart folder should be: the entry cannot be made.
    std::filesystem::remove_all(config / "autostart");
    // The flips above created a real folder of this name, so it has to be deleted before a plain
    // file can take its place.
    tarnlow::testing::write_file(config / "autostart", "not a folder");
    QStringList seen;
    answer_next_box(QMessageBox::Ok, &seen);
    startup->toggle();
    QCOMPARE(seen.value(0), QString("Error"));
    QVERIFY(seen.value(1).startsWith("Failed to create autostart entry: "));
    // The switch, the page's own variable and the stored setting are checked one by one, because
    // each could be left on by itself after the entry failed.
    QVERIFY(!startup->is_on());
    QVERIFY(!gui.settings_page()->var_startup->toBool());
    QVERIFY(store.settings.get("run_on_startup") == Json(false));
    QVERIFY(log_text(gui).contains(": Failed to create autostart entry: "));
    if (previous.isNull())
      qunsetenv("XDG_CONFIG_HOME");
    else
      qputenv("XDG_CONFIG_HOME", previous);
  }
};

// The macro supplies main() with an application object for widgets. The moc include has to come
// after the class, because the test class is declared in this source file and the generated code
// needs its full definition.
QTEST_MAIN(SettingsPageTest)
#include "settings_page_test.moc"
