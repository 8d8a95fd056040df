// The main window's logic, offscreen: tabs, the two monitoring states, at
// most one monitor thread, drive records, the Activity Log.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <thread>

#include "engine/copy_job.h"
#include "engine/internal/copy_hooks.h"
#include "log/log.h"
#include "settings/settings_manager.h"
#include "support/temp_dir.h"
#include "ui/dashboard_page.h"
#include "ui/settings_page.h"
#include "ui/status_text.h"
#include "ui/tarnlow_gui.h"
#include "ui/theme.h"
#include "window_test_support.h"

using tarnlow::settings::Json;
using tarnlow::ui::DashboardPage;
using tarnlow::ui::TarnlowGUI;

namespace {

using tarnlow::testing::answer_next_box;
using tarnlow::testing::Store;

QStringList tab_captions(const QTabWidget* tabs) {
  QStringList captions;
  for (int i = 0; i < tabs->count(); ++i) captions << tabs->tabText(i);
  return captions;
}

// A discovery that holds the monitor loop inside its poll until released.
struct HeldPoll {
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false;
  bool released = false;

  tarnlow::engine::MonitorServices services() {
    tarnlow::engine::MonitorServices services;
    services.discover = [this](const Json&) {
      std::unique_lock lock(mutex);
      inside = true;
      changed.notify_all();
      changed.wait(lock, [this] { return released; });
      return std::vector<tarnlow::platform::DriveMatch>{};
    };
    return services;
  }
  void wait_inside() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return inside; });
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
  }
};

}  // namespace

class TarnlowGuiTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { tarnlow::log::reset_for_tests(); }

  void tabsInOrderAndAtlasOnlyWhenEnabled() {
    Store on;
    TarnlowGUI with(on.settings);
    QCOMPARE(tab_captions(with.notebook),
             QStringList({"Dashboard", "Reports", "Atlas", "Settings"}));
    QCOMPARE(with.windowTitle(), QString("Tarnlow v1.3.2"));
    QCOMPARE(with.lbl_subtitle->text(), QString("Professional Media Ingest | v1.3.2"));

    Store off;
    tarnlow::testing::qexpect_ok(off.settings.set("enable_atlas", false));
    TarnlowGUI without(off.settings);
    QCOMPARE(tab_captions(without.notebook), QStringList({"Dashboard", "Reports", "Settings"}));
    QVERIFY(without.tab_atlas != nullptr);
  }

  // With no drive configured the drive dialog opens by itself after about
  // half a second, once; cancelled, it leaves the table empty.
  void firstRunOpensTheDriveDialogOnce() {
    Store store(false);
    QElapsedTimer clock;
    clock.start();
    TarnlowGUI gui(store.settings);
    gui.start();
    bool opened = false;
    qint64 after = 0;
    tarnlow::testing::on_next_modal<tarnlow::ui::DriveEntryDialog>(
        [&](tarnlow::ui::DriveEntryDialog* dialog) {
          opened = true;
          after = clock.elapsed();
          dialog->reject();
        });
    QTRY_VERIFY_WITH_TIMEOUT(opened, 3000);
    QVERIFY2(after >= 500, qPrintable(QString::number(after)));
    QCOMPARE(gui.settings_page()->tree->topLevelItemCount(), 0);
    // Time: a second dialog, were one scheduled, would be open by now.
    QTest::qWait(800);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
  }

  // run_on_startup: monitoring starts by itself about a second after the
  // window, exactly as a press of the button does; without it, never.
  void runOnStartupStartsMonitoringAfterOneSecond() {
    Store store;
    tarnlow::testing::qexpect_ok(store.settings.set("run_on_startup", true));
    QElapsedTimer clock;
    clock.start();
    TarnlowGUI gui(store.settings);
    HeldPoll poll;
    gui.dashboard_page()->set_monitor_services(poll.services());
    gui.start();
    // Time: not before the second.
    QTest::qWait(700);
    QVERIFY(!gui.dashboard_page()->is_running());
    QTRY_VERIFY_WITH_TIMEOUT(gui.dashboard_page()->is_running(), 2000);
    QVERIFY(clock.elapsed() >= 1000);
    QCOMPARE(gui.dashboard_page()->btn_start->text(), QString("Stop Monitoring"));
    poll.wait_inside();
    gui.dashboard_page()->poll_log_queue();
    QVERIFY(gui.dashboard_page()->txt_log->text_widget->toPlainText().contains(
        "Starting monitoring service..."));
    gui.dashboard_page()->toggle_monitoring();
    poll.release();
    QTRY_VERIFY(!gui.dashboard_page()->monitor_thread_running());

    Store off;
    TarnlowGUI idle(off.settings);
    idle.start();
    // Time: past the second at which monitoring would have started.
    QTest::qWait(1300);
    QVERIFY(!idle.dashboard_page()->is_running());
  }

  // Stop shows Idle at once; the button stays disabled while the old
  // thread finishes its poll, so a second thread can never start.
  void stopWaitsForTheOldThreadBeforeAnotherStart() {
    Store store;
    TarnlowGUI gui(store.settings);
    HeldPoll poll;
    gui.dashboard_page()->set_monitor_services(poll.services());

    gui.dashboard_page()->btn_start->click();
    QVERIFY(gui.dashboard_page()->is_running());
    QCOMPARE(gui.dashboard_page()->btn_start->text(), QString("Stop Monitoring"));
    QCOMPARE(gui.dashboard_page()->btn_start->property("role").toString(), QString("Stop"));
    QCOMPARE(gui.dashboard_page()->lbl_status->text(), QString("Status: Monitoring..."));
    poll.wait_inside();

    gui.dashboard_page()->btn_start->click();
    QVERIFY(!gui.dashboard_page()->is_running());
    QCOMPARE(gui.dashboard_page()->btn_start->text(), QString("Start Monitoring"));
    QCOMPARE(gui.dashboard_page()->btn_start->property("role").toString(), QString("Action"));
    QCOMPARE(gui.dashboard_page()->lbl_status->text(), QString("Status: Idle"));
    QVERIFY(!gui.dashboard_page()->btn_start->isEnabled());
    gui.dashboard_page()->toggle_monitoring();  // a timer's start while the old thread ends
    QVERIFY(!gui.dashboard_page()->is_running());

    poll.release();
    QTRY_VERIFY(gui.dashboard_page()->btn_start->isEnabled());
    QTRY_VERIFY(!gui.dashboard_page()->monitor_thread_running());
    gui.dashboard_page()->poll_log_queue();
    const QString log = gui.dashboard_page()->txt_log->text_widget->toPlainText();
    QVERIFY(log.contains("Starting monitoring service..."));
    QVERIFY(log.contains("Signaled monitoring thread to stop. It will stop shortly."));
  }

  void statusesStoreTheRecordOnlyOnCompleted() {
    Store store;
    tarnlow::testing::qexpect_ok(store.settings.set("sound_notifications", false));
    tarnlow::testing::qexpect_ok(store.settings.set(
        "drive_metadata",
        {{"CARD",
          {{"last_synced", "2024-01-01 10:00"}, {"files", 7}, {"verification", "PASSED"}}}}));
    TarnlowGUI gui(store.settings);
    auto record = [&](const char* label) { return store.settings.get("drive_metadata")[label]; };

    gui._apply_drive_status("CARD", "Connected", std::nullopt, std::nullopt);
    gui._apply_drive_status("CARD", "Copying", std::nullopt, std::nullopt);
    QVERIFY(record("CARD")["last_synced"] == Json("2024-01-01 10:00"));

    gui._apply_drive_status("CARD", "Completed", 0, std::string());
    QVERIFY(record("CARD")["files"] == Json(0));                // 0 is a value
    QVERIFY(record("CARD")["verification"] == Json("PASSED"));  // empty keeps the old
    QVERIFY(record("CARD")["last_synced"] != Json("2024-01-01 10:00"));

    const Json stored = record("CARD");
    gui._apply_drive_status("CARD", "Error", std::nullopt, std::nullopt);
    QVERIFY(record("CARD") == stored);

    gui._apply_drive_status("NEW", "Completed", 3, std::string("SKIPPED"));
    QVERIFY(record("NEW")["files"] == Json(3));
    QVERIFY(record("NEW")["verification"] == Json("SKIPPED"));
    gui._apply_drive_status("OTHER", "Connected", std::nullopt, std::nullopt);
    QVERIFY(!store.settings.get("drive_metadata").contains("OTHER"));
  }

  // The monitor thread's callbacks post; the records change on the UI
  // thread, in the order posted.
  void callbacksFromAnotherThreadArriveInOrder() {
    Store store;
    tarnlow::testing::qexpect_ok(store.settings.set("sound_notifications", false));
    TarnlowGUI gui(store.settings);
    std::thread([&] {
      using tarnlow::engine::DriveStatus;
      gui.update_drive_status_threadsafe("CARD", DriveStatus::kCompleted, 5,
                                         tarnlow::engine::Verification::kFailed);
      gui.update_drive_status_threadsafe("CARD", DriveStatus::kCompleted, 6,
                                         tarnlow::engine::Verification::kPassed);
    }).join();
    QVERIFY(!store.settings.get("drive_metadata").contains("CARD"));  // not applied yet
    QTRY_VERIFY(store.settings.get("drive_metadata").contains("CARD") &&
                store.settings.get("drive_metadata")["CARD"]["files"] == Json(6));
    QVERIFY(store.settings.get("drive_metadata")["CARD"]["verification"] == Json("PASSED"));
  }

  // Closing the window while a file is being copied: the copy is cancelled
  // at once, nothing is left in the destination, and the window closes
  // within about two seconds.
  void closingMidCopyLeavesNothingPartial() {
    Store store;
    const auto card = store.dir / "card";
    const auto dest = store.dir / "dest";
    std::filesystem::create_directories(card);
    tarnlow::testing::write_file(card / "MVI_0001.MOV", std::string(4 << 20, 'v'));
    tarnlow::testing::qexpect_ok(store.settings.set("target_drives", {{"CARD", {dest.string()}}}));
    tarnlow::testing::qexpect_ok(
        store.settings.set("report_directory", (store.dir / "reports").string()));

    std::atomic<bool> copying{false};
    tarnlow::engine::MonitorServices services;
    services.discover = [&](const Json& drives) {
      return std::vector<tarnlow::platform::DriveMatch>{
          {card.string(), "CARD", drives["CARD"], "1"}};
    };
    services.copy = [&](const std::string& source, const std::string& label,
                        const std::vector<std::string>& destinations,
                        tarnlow::engine::CopyOptions options) {
      const std::stop_token cancel = options.cancel;
      set_hooks(options).after_copy = [&copying, cancel](const std::filesystem::path&) {
        copying = true;  // the copy is written, not yet verified or placed
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        woken.wait(lock, cancel, [] { return false; });
      };
      return tarnlow::engine::copy_files_to(store.settings, source, label, destinations, options);
    };
    services.eject = [](const std::string&) { return true; };

    auto gui = std::make_unique<TarnlowGUI>(store.settings);
    gui->dashboard_page()->set_monitor_services(services);
    gui->show();
    gui->dashboard_page()->toggle_monitoring();
    QTRY_VERIFY_WITH_TIMEOUT(copying.load(), 10000);
    QElapsedTimer closing;
    closing.start();
    QVERIFY(gui->close());
    QVERIFY(!gui->dashboard_page()->monitor_thread_running());
    QVERIFY2(closing.elapsed() < 2000, qPrintable(QString::number(closing.elapsed())));
    gui.reset();
    QVERIFY(tarnlow::testing::files_under(dest).empty());
    QVERIFY(tarnlow::testing::files_under(store.dir / "reports").empty());
  }

  // A copy stuck past the window's end (a read the system does not give
  // back) is given up on within the close's two seconds; when it wakes, its
  // callbacks do nothing and it still owns the settings store it uses, then
  // lets it go (under the sanitizers, any touch of freed memory fails here).
  void aCopyStuckPastTheWindowsEndWakesToNothing() {
    tarnlow::testing::TempDir dir;
    const auto card = dir / "card";
    const auto dest = dir / "dest";
    std::filesystem::create_directories(card);
    tarnlow::testing::write_file(card / "IMG_0001.JPG", std::string(1 << 20, 'j'));
    auto settings = std::make_shared<tarnlow::settings::SettingsManager>(
        dir / "settings.json", tarnlow::settings::default_settings(
                                   {.macos = false, .home = dir.path(), .base_dir = dir.path()}));
    tarnlow::testing::qexpect_ok(settings->set("target_drives", {{"CARD", {dest.string()}}}));
    tarnlow::testing::qexpect_ok(settings->set("report_directory", (dir / "reports").string()));
    const std::weak_ptr<tarnlow::settings::SettingsManager> held = settings;

    auto gate = std::make_shared<HeldPoll>();
    tarnlow::engine::MonitorServices services;
    services.discover = [card](const Json& drives) {
      return std::vector<tarnlow::platform::DriveMatch>{
          {card.string(), "CARD", drives["CARD"], "1"}};
    };
    // The test holds no store while the copy is stuck: only the thread can.
    services.copy = [gate, held](const std::string& source, const std::string& label,
                                 const std::vector<std::string>& destinations,
                                 const tarnlow::engine::CopyOptions& options) {
      gate->services().discover(Json());  // stuck until released, deaf to the stop
      const auto store = held.lock();
      if (!store) return std::vector<tarnlow::engine::CopyResult>(destinations.size());
      return tarnlow::engine::copy_files_to(*store, source, label, destinations, options);
    };
    services.eject = [](const std::string&) { return true; };

    auto gui = std::make_unique<TarnlowGUI>(settings);
    settings.reset();
    gui->dashboard_page()->set_monitor_services(services);
    gui->show();
    gui->dashboard_page()->toggle_monitoring();
    gate->wait_inside();
    QElapsedTimer closing;
    closing.start();
    QVERIFY(gui->close());
    QVERIFY(gui->dashboard_page()->monitor_thread_running());  // given up on, not waited for
    gui.reset();
    QVERIFY2(closing.elapsed() < 2000, qPrintable(QString::number(closing.elapsed())));
    QVERIFY(!held.expired());

    gate->release();
    QTRY_VERIFY_WITH_TIMEOUT(held.expired(), 10000);
    QApplication::processEvents();  // a post that got through would run now
    QVERIFY(tarnlow::testing::files_under(dest).empty());
    QVERIFY(Json::parse(tarnlow::testing::read_file(dir / "settings.json")).is_object());
  }

  // The palette is stored at start-up and at every switch, and the logo
  // that suits it is shown (a light logo on the dark palette).
  void paletteIsStoredAndTheLogoFollowsIt() {
    tarnlow::testing::TempDir resources;
    std::filesystem::create_directories(resources / "assets");
    const auto write_png = [&](const char* name, const QColor& colour) {
      QImage image(40, 20, QImage::Format_RGB32);
      image.fill(colour);
      QVERIFY(image.save(QString::fromStdString((resources / "assets" / name).string())));
    };
    write_png("logo_light.png", QColor("#0000ff"));
    write_png("logo_dark.png", QColor("#ff0000"));
    write_png("logo.png", QColor("#00ff00"));
    const QString previous = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(resources.path().string()));
    const auto logo_colour = [](const TarnlowGUI& gui) {
      const QPixmap logo = gui.logo_label->pixmap();
      return logo.isNull() ? QString("none") : logo.toImage().pixelColor(40, 40).name();
    };

    Store store;
    tarnlow::testing::qexpect_ok(store.settings.set("theme", "dark"));
    TarnlowGUI gui(store.settings);
    QVERIFY(store.settings.get("theme") == Json("dark"));
    QCOMPARE(gui.logo_label->pixmap().size(), QSize(80, 80));
    QCOMPARE(logo_colour(gui), QString("#0000ff"));
    QCOMPARE(gui.dashboard_page()->txt_log->colors().bg.name(), QString("#1e1e1e"));
    QCOMPARE(gui.dashboard_page()->txt_log->colors().fg.name(), QString("#00ff00"));

    *gui.var_theme = QString("light");
    gui.apply_theme();
    QVERIFY(store.settings.get("theme") == Json("light"));
    QCOMPARE(logo_colour(gui), QString("#ff0000"));
    QCOMPARE(gui.dashboard_page()->txt_log->colors().bg.name(), QString("#ffffff"));

    std::filesystem::remove(resources / "assets" / "logo_light.png");
    *gui.var_theme = QString("dark");
    gui.apply_theme();
    QVERIFY(store.settings.get("theme") == Json("dark"));
    QCOMPARE(logo_colour(gui), QString("#00ff00"));  // logo.png in its place

    // Neither file: no logo and no error. A corrupt one: one error line.
    std::filesystem::remove(resources / "assets" / "logo.png");
    gui.dashboard_page()->poll_log_queue();
    gui.update_header_logo();
    QCOMPARE(logo_colour(gui), QString("none"));
    tarnlow::testing::write_file(resources / "assets" / "logo.png", "not a picture");
    gui.update_header_logo();
    QCOMPARE(logo_colour(gui), QString("none"));
    gui.dashboard_page()->poll_log_queue();
    const QString log = gui.dashboard_page()->txt_log->text_widget->toPlainText();
    QCOMPARE(log.count("Failed to load header logo: "), 1);

    Store odd;
    tarnlow::testing::qexpect_ok(odd.settings.set("theme", "sepia"));
    TarnlowGUI light(odd.settings);
    QVERIFY(odd.settings.get("theme") == Json("light"));
    QDir::setCurrent(previous);
  }

  // The Dashboard's and the Atlas's status texts reach 4.5:1 contrast on
  // the dark palette's background, and keep their named colours on the
  // light one; a palette switch recolours the status shown.
  void statusTextsAreReadableInBothPalettes() {
    const auto luminance = [](const QColor& c) {
      const auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
      };
      return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
             0.0722 * channel(c.blueF());
    };
    const auto contrast = [&](const QColor& a, const QColor& b) {
      const double la = luminance(a), lb = luminance(b);
      return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    const QColor dark_bg = tarnlow::ui::palette_for("dark").bg;
    for (const char* name : {"red", "green", "blue"}) {
      const QColor shown(tarnlow::ui::status_colour(name, true));
      QVERIFY2(contrast(shown, dark_bg) >= 4.5, name);
      QCOMPARE(tarnlow::ui::status_colour(name, false), QString(name));
    }
    Store store;
    tarnlow::testing::qexpect_ok(store.settings.set("theme", "dark"));
    TarnlowGUI gui(store.settings);
    QCOMPARE(gui.dashboard_page()->lbl_status->styleSheet(),
             QString("color: %1;").arg(tarnlow::ui::status_colour("red", true)));
    *gui.var_theme = QString("light");
    gui.apply_theme();
    QCOMPARE(gui.dashboard_page()->lbl_status->styleSheet(), QString("color: red;"));
  }

  // A status fills and colours the first row of its label; the record's
  // fields show, a short row is padded, other rows and labels stay as
  // they are.
  void statusesFillAndColourTheirRow() {
    Store store;
    tarnlow::testing::qexpect_ok(store.settings.set("theme", "light"));
    TarnlowGUI gui(store.settings);
    auto* tree = new QTreeWidget(gui.tab_settings);
    tree->setColumnCount(7);
    auto* row = new QTreeWidgetItem(QStringList{"CARD", "/a, /b", "yes"});  // three values
    auto* other = new QTreeWidgetItem(QStringList{"OTHER", "/c", "", "x", "Idle", "4", "PASSED"});
    tree->addTopLevelItem(row);
    tree->addTopLevelItem(other);
    gui.settings_page()->tree = tree;
    const auto values = [](const QTreeWidgetItem* item) {
      QStringList texts;
      for (int c = 0; c < 7; ++c) texts << item->text(c);
      return texts;
    };
    const auto background = [](const QTreeWidgetItem* item) {
      return item->background(4).color().name();
    };
    const tarnlow::ui::Palette light = tarnlow::ui::palette_for("light");
    const auto tag = [&](const char* name) {
      return tarnlow::ui::tag_colors(light, name).background.name();
    };

    gui._apply_drive_status("CARD", "Connected", std::nullopt, std::nullopt);
    QCOMPARE(values(row), QStringList({"CARD", "/a, /b", "yes", "Never", "Connected", "0", "-"}));
    QCOMPARE(background(row), tag("yellow"));
    gui._apply_drive_status("CARD", "Copying", std::nullopt, std::nullopt);
    QCOMPARE(background(row), tag("yellow"));
    gui._apply_drive_status("CARD", "Completed", 12, std::string("PASSED"));
    QCOMPARE(values(row).mid(4), QStringList({"Completed", "12", "PASSED"}));
    QVERIFY(row->text(3) != "Never");
    QCOMPARE(background(row), tag("green"));
    const QString synced = row->text(3);
    // The eject failed: red, and the ingest just stored stays in the row.
    gui._apply_drive_status("CARD", "Error", std::nullopt, std::nullopt);
    QCOMPARE(values(row).mid(3), QStringList({synced, "Error", "12", "PASSED"}));
    QCOMPARE(background(row), tag("red"));
    gui._apply_drive_status("CARD", "Unplugged?", std::nullopt, std::nullopt);
    QCOMPARE(row->text(4), QString("Unplugged?"));
    QCOMPARE(background(row), tag("gray"));
    // A label that no row shows changes no row.
    gui._apply_drive_status("NOWHERE", "Completed", 1, std::string("PASSED"));
    QCOMPARE(values(other), QStringList({"OTHER", "/c", "", "x", "Idle", "4", "PASSED"}));

    // The palette switch gives every row its tag's colours in the new palette.
    gui._apply_drive_status("CARD", "Completed", 3, std::string("PASSED"));
    *gui.var_theme = QString("dark");
    gui.apply_theme();
    QCOMPARE(background(row),
             tarnlow::ui::tag_colors(tarnlow::ui::palette_for("dark"), "green").background.name());
  }

  // Check boxes: a 20 px box, #007acc with a white mark when ticked, the
  // palette's field colour when not.
  void checkBoxesShowTheirStateInThePalette() {
    Store store;
    tarnlow::testing::qexpect_ok(store.settings.set("theme", "dark"));
    TarnlowGUI gui(store.settings);
    QCheckBox box("Scan for Atlas");
    box.ensurePolished();
    QCOMPARE(box.style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &box), 20);
    const auto colours = [&box] {
      const QImage image = box.grab().toImage();
      QStyleOptionButton option;
      option.initFrom(&box);
      const QRect indicator =
          box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
      QSet<QString> seen;
      for (int y = indicator.top() + 2; y < indicator.bottom() - 1; ++y) {
        for (int x = indicator.left() + 2; x < indicator.right() - 1; ++x) {
          seen.insert(image.pixelColor(x, y).name());
        }
      }
      return seen;
    };
    QVERIFY(colours().contains("#404040"));
    QVERIFY(!colours().contains("#007acc"));
    box.setChecked(true);
    QVERIFY(colours().contains("#007acc"));
    QVERIFY(colours().contains("#ffffff"));  // the mark
  }

  // Table rows: 30 px once the window is built, 50 px after a switch.
  void tableRowsAreThirtyPixelsUntilThePaletteIsSwitched() {
    Store store;
    TarnlowGUI gui(store.settings);
    auto* tree = new QTreeWidget(gui.tab_settings);
    tree->addTopLevelItem(new QTreeWidgetItem(QStringList{"CARD"}));
    gui.show();
    QVERIFY(QTest::qWaitForWindowExposed(&gui));
    const auto row_height = [tree] {
      tree->ensurePolished();
      return tree->visualItemRect(tree->topLevelItem(0)).height();
    };
    QCOMPARE(row_height(), 30);
    *gui.var_theme = QString("dark");
    gui.apply_theme();
    tree->doItemsLayout();
    QCOMPARE(row_height(), 50);
  }

  void activityLogShowsLinesInOrderColoursErrorsAndKeepsTheNewest() {
    Store store;
    TarnlowGUI gui(store.settings);
    tarnlow::log::engine().info("first");
    tarnlow::log::engine().error("broken\nsecond line");
    gui.dashboard_page()->poll_log_queue();
    const QStringList lines = gui.dashboard_page()->txt_log->text_widget->toPlainText().split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[0].endsWith(": first"));
    QVERIFY(lines[1].endsWith(": broken"));
    QCOMPARE(lines[2], QString("second line"));
    const QTextBlock error =
        gui.dashboard_page()->txt_log->text_widget->document()->findBlockByNumber(1);
    QCOMPARE(error.begin().fragment().charFormat().foreground().color(), QColor(0xd3, 0x2f, 0x2f));

    for (int i = 0; i < DashboardPage::kActivityLogLines + 50; ++i)
      tarnlow::log::engine().info("n {}", i);
    gui.dashboard_page()->poll_log_queue();
    QCOMPARE(gui.dashboard_page()->txt_log->text_widget->document()->blockCount(),
             DashboardPage::kActivityLogLines);
    QVERIFY(gui.dashboard_page()->txt_log->text_widget->toPlainText().endsWith(
        QString(": n %1").arg(DashboardPage::kActivityLogLines + 49)));
  }
};

QTEST_MAIN(TarnlowGuiTest)
#include "tarnlow_gui_test.moc"
