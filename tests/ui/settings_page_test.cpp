// The Settings page, offscreen: every switch's key and log line, the Atlas
// tab, the cameras table, removing drives, the menus, the report folder,
// the wheel, and Monitor Upon Startup with its autostart entry.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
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
#include <optional>

#include "settings/log.h"
#include "settings/settings_manager.h"
#include "support/temp_dir.h"
#include "ui/tarnlow_gui.h"

using tarnlow::settings::Json;
using tarnlow::ui::TarnlowGUI;

namespace {

struct Store {
  tarnlow::testing::TempDir dir;
  tarnlow::settings::SettingsManager settings{
      dir / "settings.json",
      tarnlow::settings::default_settings(
          {.macos = false, .home = dir.path(), .base_dir = dir.path()})};
};

// Answers the next message box with button; what it said lands in *seen
// (title, then text).
void answer_next_box(QMessageBox::StandardButton button, QStringList* seen) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, button, seen] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    *seen << box->windowTitle() << box->text();
    poll->stop();
    poll->deleteLater();
    box->button(button)->click();
  });
  poll->start(10);
}

QString log_text(TarnlowGUI& gui) {
  gui.poll_log_queue();
  return gui.txt_log->text_widget->toPlainText();
}

QStringList row_values(const QTreeWidgetItem* row) {
  QStringList values;
  for (int c = 0; c < row->columnCount(); ++c) values << row->text(c);
  return values;
}

}  // namespace

class SettingsPageTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { tarnlow::log::reset_for_tests(); }

  // Each switch stores its key at once and logs its line, on and off.
  void switchesStoreTheirKeyAndLogTheirLine() {
    struct Case {
      int index;
      const char* key;
      const char* on_line;
      const char* off_line;
    };
    const Case cases[] = {
        {2, "verify_checksum", "Checksum Verification Enabled: Copied files will be verified byte-for-byte.",
         "Checksum Verification Disabled: Files will copy slightly faster, but without byte-for-byte verification."},
        {3, "auto_eject", "Auto-Eject Enabled: Drives will automatically disconnect after successful copying.",
         "Auto-Eject Disabled: You must manually eject drives after copying."},
        {4, "sort_media_types", "Media Sorting Enabled: Files will be organized into Photos and Videos folders.",
         "Media Sorting Disabled: Files will be placed directly into date folders."},
        {5, "generate_report", "Transfer Reports Enabled.", "Transfer Reports Disabled."},
        {6, "enable_atlas", "Atlas Tab Enabled.", "Atlas Tab Disabled."},
        {7, "sound_notifications", "Audible Notifications: Enabled", "Audible Notifications: Disabled"},
        {8, "auto_scan_atlas", "Auto-Scan Atlas: Enabled", "Auto-Scan Atlas: Disabled"},
        {9, "auto_update_check", "Automatic Update Checking: Enabled",
         "Automatic Update Checking: Disabled"},
    };
    Store store;
    TarnlowGUI gui(store.settings);
    QCOMPARE(gui.toggles.size(), std::size_t{10});
    QCOMPARE(gui.tooltips.size(), std::size_t{9});
    for (const Case& c : cases) {
      tarnlow::ui::ToggleSwitch* toggle = gui.toggles[static_cast<std::size_t>(c.index)]->toggle_switch();
      const bool before = store.settings.get(c.key).get<bool>();
      QCOMPARE(toggle->is_on(), before);  // starts from the stored value
      for (int flip = 0; flip < 2; ++flip) {
        const bool now = flip == 0 ? !before : before;
        toggle->toggle();
        QVERIFY2(store.settings.get(c.key) == Json(now), c.key);
        const QStringList lines = log_text(gui).split('\n');
        QVERIFY2(lines.last().endsWith(QString(": ") + (now ? c.on_line : c.off_line)), c.key);
      }
    }
    // Dark Mode stores the palette through apply_theme.
    const bool dark = store.settings.get("theme") == Json("dark");
    QCOMPARE(gui.toggles[0]->toggle_switch()->is_on(), dark);
    gui.toggles[0]->toggle_switch()->toggle();
    QVERIFY(store.settings.get("theme") == Json(dark ? "light" : "dark"));
  }

  void atlasSwitchRemovesTheTabAndPutsItBackBeforeSettings() {
    Store store;
    TarnlowGUI gui(store.settings);
    tarnlow::ui::ToggleSwitch* atlas = gui.toggles[6]->toggle_switch();
    gui.notebook->setCurrentWidget(gui.tab_atlas);
    atlas->toggle();
    QCOMPARE(gui.notebook->indexOf(gui.tab_atlas), -1);
    QCOMPARE(gui.notebook->count(), 3);
    atlas->toggle();
    QCOMPARE(gui.notebook->indexOf(gui.tab_atlas), gui.notebook->indexOf(gui.tab_settings) - 1);
    QCOMPARE(gui.notebook->tabText(gui.notebook->indexOf(gui.tab_atlas)), QString("Atlas"));
  }

  // One row per drive in stored order: destinations, Atlas mark by the
  // folders' flags, the stored record or its defaults, "Idle".
  void tableShowsDrivesMarksAndRecords() {
    Store store;
    store.settings.set("target_drives", Json::parse(R"({
      "ALL ON": ["/a", "/shared"], "NONE": ["/off"], "SOME": ["/shared", "/off"],
      "EMPTY": [], "ONE TEXT": "/single"})"));
    store.settings.set("atlas_disabled_dests", Json::parse(R"(["/off"])"));
    store.settings.set("drive_metadata", Json::parse(
        R"({"SOME": {"last_synced": "2026-12-01 09:30", "files": 17, "verification": "PASSED"}})"));
    TarnlowGUI gui(store.settings);
    QCOMPARE(gui.tree->topLevelItemCount(), 5);
    const QList<QStringList> expected = {
        {"ALL ON", "/a, /shared", "\u2714", "Never", "Idle", "0", "-"},
        {"NONE", "/off", "\u2716", "Never", "Idle", "0", "-"},
        {"SOME", "/shared, /off", "Mixed", "2026-12-01 09:30", "Idle", "17", "PASSED"},
        {"EMPTY", "", "\u2716", "Never", "Idle", "0", "-"},
        {"ONE TEXT", "/single", "\u2714", "Never", "Idle", "0", "-"}};
    for (int i = 0; i < 5; ++i) QCOMPARE(row_values(gui.tree->topLevelItem(i)), expected[i]);
    QCOMPARE(gui.tree->headerItem()->text(5), QString("Files Imported"));
    QCOMPARE(gui.tree->selectionMode(), QAbstractItemView::ExtendedSelection);
  }

  // Remove Selected asks first; then the drives leave the configuration
  // (the monitor stops ingesting them) and their history stays.
  void removeSelectedAsksThenRemovesTheDrivesAndKeepsTheirHistory() {
    Store store;
    store.settings.set("target_drives", Json::parse(R"({"A": ["/a"], "B": ["/b"], "C": ["/c"]})"));
    store.settings.set("drive_metadata", Json::parse(R"({"A": {"last_synced": "x", "files": 1, "verification": "PASSED"}})"));
    TarnlowGUI gui(store.settings);
    gui.tree->topLevelItem(0)->setSelected(true);
    gui.tree->topLevelItem(2)->setSelected(true);

    QStringList seen;
    answer_next_box(QMessageBox::No, &seen);
    gui.remove_camera();
    QCOMPARE(seen.value(1), QString("Remove 2 drive(s) from Tarnlow? Their files stay where they are."));
    QCOMPARE(gui.tree->topLevelItemCount(), 3);
    QVERIFY(store.settings.get("target_drives").size() == 3);

    seen.clear();
    answer_next_box(QMessageBox::Yes, &seen);
    gui.remove_camera();
    QCOMPARE(gui.tree->topLevelItemCount(), 1);
    QVERIFY(store.settings.get("target_drives") == Json::parse(R"({"B": ["/b"]})"));
    QVERIFY(store.settings.get("drive_metadata").contains("A"));
    gui.refresh_settings_list();
    QCOMPARE(gui.tree->topLevelItemCount(), 1);  // they do not come back

    seen.clear();
    gui.remove_camera();  // nothing selected: nothing asked
    QVERIFY(seen.isEmpty());
  }

  void saveConfigurationConfirmsEvenWhenNothingChanged() {
    Store store;
    TarnlowGUI gui(store.settings);
    QStringList seen;
    answer_next_box(QMessageBox::Ok, &seen);
    gui.save_settings();
    QCOMPARE(seen, QStringList({"Saved", "Settings saved successfully!"}));
  }

  // The menus store a choice at once, silently; a stored value that is
  // none of their entries is shown, and only the three are offered.
  void menusStoreTheirChoiceAndShowAnyStoredValue() {
    Store store;
    store.settings.set("naming_convention", "YYYY-MM");
    TarnlowGUI gui(store.settings);
    QCOMPARE(gui.naming_menu->currentText(), QString("YYYY-MM"));
    QCOMPARE(gui.naming_menu->count(), 3);
    QCOMPARE(gui.conflict_menu->currentText(), QString("rename"));
    const QString before = log_text(gui);
    gui.naming_menu->activated(1);
    gui.conflict_menu->activated(2);
    QVERIFY(store.settings.get("naming_convention") == Json("YYYY/MM-DD"));
    QVERIFY(store.settings.get("conflict_policy") == Json("overwrite"));
    QCOMPARE(log_text(gui), before);
  }

  void reportFolderChangeStoresShowsAndLogs() {
    Store store;
    store.settings.set("report_directory", "/old reports");
    TarnlowGUI gui(store.settings);
    QCOMPARE(gui.lbl_report_dir->text(), QString("/old reports"));
    QString asked_title, asked_start;
    QString answer = "/new \"reports\" é";
    gui.set_folder_chooser([&](const QString& title, const QString& start) {
      asked_title = title;
      asked_start = start;
      return answer;
    });
    gui.change_report_dir();
    QCOMPARE(asked_title, QString("Select Reports Folder"));
    QCOMPARE(asked_start, QString("/old reports"));
    QVERIFY(store.settings.get("report_directory") == Json("/new \"reports\" é"));
    QCOMPARE(gui.lbl_report_dir->text(), answer);
    QVERIFY(log_text(gui).endsWith(": Report directory changed to: /new \"reports\" é"));
    answer.clear();  // cancelled
    gui.change_report_dir();
    QVERIFY(store.settings.get("report_directory") == Json("/new \"reports\" é"));
  }

  // The wheel scrolls the page by whole notches over everything but the
  // table, which keeps the wheel even at its ends.
  void wheelScrollsThePageByNotchesButNotOverTheTable() {
    Store store;
    TarnlowGUI gui(store.settings);
    gui.resize(900, 400);
    gui.notebook->setCurrentWidget(gui.tab_settings);
    gui.show();
    QVERIFY(QTest::qWaitForWindowExposed(&gui));
    QScrollBar* page = gui.settings_canvas->verticalScrollBar();
    QVERIFY(page->maximum() > 0);
    const auto wheel = [](QWidget* target, int delta) {
      const QPointF at(5, 5);
      QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(target, &event);
    };
    page->setValue(0);
    wheel(gui.lbl_report_dir, -240);  // two notches down
    QCOMPARE(page->value(), 2 * page->singleStep());
    wheel(gui.naming_menu, 60);  // less than a notch: nothing
    QCOMPARE(page->value(), 2 * page->singleStep());
    const QString naming = gui.naming_menu->currentText();
    wheel(gui.naming_menu, 120);
    QCOMPARE(page->value(), page->singleStep());
    QCOMPARE(gui.naming_menu->currentText(), naming);  // the menu did not turn
    wheel(gui.tree->viewport(), -480);
    QCOMPARE(page->value(), page->singleStep());
  }

  // Monitor Upon Startup writes and removes the autostart entry; when that
  // fails, the switch, the setting and the entry stay as they were.
  void monitorUponStartupKeepsTheAutostartEntryAndSpringsBackOnFailure() {
    Store store;
    tarnlow::testing::TempDir config;
    const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.path().string()));
    const auto entry = config / "autostart" / "tarnlow.desktop";
    TarnlowGUI gui(store.settings);
    tarnlow::ui::ToggleSwitch* startup = gui.toggles[1]->toggle_switch();

    startup->toggle();
    QVERIFY(store.settings.get("run_on_startup") == Json(true));
    QVERIFY(std::filesystem::exists(entry));
    QVERIFY(tarnlow::testing::read_file(entry).find("Exec=\"") != std::string::npos);
    QVERIFY(log_text(gui).endsWith(": Added to startup (autostart entry created)"));
    startup->toggle();
    QVERIFY(store.settings.get("run_on_startup") == Json(false));
    QVERIFY(!std::filesystem::exists(entry));
    QVERIFY(log_text(gui).endsWith(": Removed from startup"));
    // Turned off after the entry was deleted by hand.
    startup->toggle();
    std::filesystem::remove(entry);
    startup->toggle();
    QVERIFY(log_text(gui).endsWith(": Startup not active"));

    // A file where the autostart folder should be: the entry cannot be made.
    std::filesystem::remove_all(config / "autostart");
    tarnlow::testing::write_file(config / "autostart", "not a folder");
    QStringList seen;
    answer_next_box(QMessageBox::Ok, &seen);
    startup->toggle();
    QCOMPARE(seen.value(0), QString("Error"));
    QVERIFY(seen.value(1).startsWith("Failed to create autostart entry: "));
    QVERIFY(!startup->is_on());
    QVERIFY(!gui.var_startup->toBool());
    QVERIFY(store.settings.get("run_on_startup") == Json(false));
    QVERIFY(log_text(gui).contains(": Failed to create autostart entry: "));
    if (previous.isNull()) qunsetenv("XDG_CONFIG_HOME");
    else qputenv("XDG_CONFIG_HOME", previous);
  }
};

QTEST_MAIN(SettingsPageTest)
#include "settings_page_test.moc"
