// The update check against a local HTTPS server whose authority only this
// test trusts: what each manifest makes the window say, the question and
// the browser when an update is found, the header link, and the failures
// (a missing manifest, a stalled server, an untrusted certificate, no
// server at all), with the log line only where it belongs.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QTabWidget>
#include <QTest>

#include <filesystem>
#include <memory>

#include "log/log.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "test_authority.h"
#include "ui/manifest_fetch.h"
#include "ui/settings_page.h"
#include "ui/tarnlow_gui.h"
#include "ui/update_controller.h"
#include "update_server.h"
#include "window_test_support.h"

namespace fs = std::filesystem;
using tarnlow::testing::answer_next_box;
using tarnlow::testing::LogCapture;
using tarnlow::testing::Store;
using tarnlow::testing::TempDir;
using tarnlow::testing::UpdateServer;
using tarnlow::testing::write_file;
using tarnlow::ui::TarnlowGUI;

namespace {

// Nothing listens here.
const QString kNoServer = QStringLiteral("https://127.0.0.1:9");

}  // namespace

class UpdateCheckTest : public QObject {
  Q_OBJECT

 private:
  // A window whose checks go to origin, trusting the test's authority
  // unless told not to; its Settings page made, so the label exists.
  std::unique_ptr<TarnlowGUI> window(Store& store, const QString& origin, bool trusting = true) {
    tarnlow::testing::qexpect_ok(
        store.settings.set("auto_update_check", false));  // checks are started by the test
    auto gui = std::make_unique<TarnlowGUI>(store.settings);
    gui->updates()->set_update_origin(origin);
    if (trusting) {
      const fs::path authority = dir_->path();
      gui->updates()->manifest_fetch().set_request_setup([authority](QNetworkRequest& request) {
        tarnlow::testing::trust_test_authority(request, authority);
      });
    }
    gui->updates()->set_url_opener([this](const QString& url) { opened_ << url; });
    gui->notebook->setCurrentWidget(gui->tab_settings);
    return gui;
  }

  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<UpdateServer> server_;
  QStringList opened_;

 private slots:
  void initTestCase() {
    dir_ = std::make_unique<TempDir>();
    tarnlow::testing::make_test_authority(dir_->path());
    server_ = std::make_unique<UpdateServer>(dir_->path());
  }
  void cleanupTestCase() {
    server_.reset();
    dir_.reset();
  }
  void init() {
    tarnlow::log::reset_for_tests();
    opened_.clear();
    fs::remove(server_->root() / "stall");
    fs::remove(server_->root() / "redirect");
  }

  void aManualCheckSaysWhatTheManifestSays_data() {
    QTest::addColumn<QByteArray>("manifest");  // empty: none (a 404)
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("warned");
    const QString same = QStringLiteral("Tarnlow is up to date (v1.3.2)");
    const QString failed = QStringLiteral("Failed to check for updates.");
    const int ok = QMessageBox::Ok, no = QMessageBox::No;
    QTest::newRow("same") << QByteArray("{\"version\": \"1.3.2\"}") << same << "Up to Date" << ok
                          << false;
    QTest::newRow("1.3.10") << QByteArray("{\"version\": \"1.3.10\"}")
                            << "Update Available! (v1.3.10)"
                            << "Update Available" << no << false;
    QTest::newRow("1.4") << QByteArray("{\"version\": \"1.4\"}") << "Update Available! (v1.4)"
                         << "Update Available" << no << false;
    QTest::newRow("spaced 1.4.0") << QByteArray("{\"version\": \" 1.4.0 \"}")
                                  << "Update Available! (v1.4.0)"
                                  << "Update Available" << no << false;
    QTest::newRow("1.3") << QByteArray("{\"version\": \"1.3\"}") << same << "Up to Date" << ok
                         << false;
    QTest::newRow("2.0-beta") << QByteArray("{\"version\": \"2.0-beta\"}") << same << "Up to Date"
                              << ok << false;
    QTest::newRow("no version") << QByteArray("{\"notes\": \"x\"}") << same << "Up to Date" << ok
                                << false;
    QTest::newRow("not an object")
        << QByteArray("[1, 2]") << failed << "Check Failed" << ok << true;
    QTest::newRow("invalid JSON") << QByteArray("{\"version\": ") << failed << "Check Failed" << ok
                                  << true;
    QTest::newRow("not UTF-8") << QByteArray("{\"version\": \"1.4\xff\"}") << failed
                               << "Check Failed" << ok << true;
    QTest::newRow("404") << QByteArray() << failed << "Check Failed" << ok << true;
  }
  void aManualCheckSaysWhatTheManifestSays() {
    QFETCH(QByteArray, manifest);
    QFETCH(QString, status);
    QFETCH(QString, dialog);
    QFETCH(int, answer);
    QFETCH(bool, warned);
    if (manifest.isEmpty()) {
      fs::remove(server_->root() / "version.json");
    } else {
      server_->serve_manifest(manifest);
    }
    Store store;
    LogCapture log;
    auto gui = window(store, server_->origin());
    QStringList seen;
    answer_next_box(static_cast<QMessageBox::StandardButton>(answer), &seen);
    gui->settings_page()->btn_check_updates->click();
    QCOMPARE(gui->settings_page()->lbl_update_status->text(),
             QStringLiteral("Checking for updates..."));
    QTRY_VERIFY_WITH_TIMEOUT(!seen.isEmpty(), 10000);
    QCOMPARE(seen.at(0), dialog);
    QCOMPARE(gui->settings_page()->lbl_update_status->text(), status);
    QCOMPARE(log.messages("WARNING").size(), std::size_t(warned ? 1 : 0));
    if (warned) {
      QVERIFY(seen.at(1).startsWith("Could not connect to update server.\n\nError: "));
      QVERIFY(QString::fromStdString(log.messages("WARNING").at(0))
                  .startsWith("Failed to check for updates: "));
    }
    QVERIFY(opened_.isEmpty());  // answered no, or nothing to open
  }

  // An automatic check that finds an update asks at once; yes opens the
  // download page; the label turns #00a3ff for good and the header link
  // names the version; a later check that finds none keeps both.
  void anAutomaticCheckThatFindsAnUpdateAsksAndOpensThePage() {
    server_->serve_manifest(
        "{\"version\": \"1.5.0\", \"download_url\": \"https://example.org/get\", "
        "\"installer_url\": \"https://example.org/setup.exe\"}");
    Store store;
    LogCapture log;
    auto gui = window(store, server_->origin());
    QStringList seen;
    answer_next_box(QMessageBox::Yes, &seen);
    gui->updates()->check_for_updates(true);
    QTRY_VERIFY_WITH_TIMEOUT(!seen.isEmpty(), 10000);
    QCOMPARE(seen.at(0), QStringLiteral("Update Available"));
    QCOMPARE(seen.at(1), QStringLiteral("A new version of Tarnlow is available (v1.5.0).\n\nWould "
                                        "you like to download and install the update now?"));
    QCOMPARE(opened_, QStringList{"https://example.org/get"});
    QCOMPARE(gui->settings_page()->lbl_update_status->text(),
             QStringLiteral("Update Available! (v1.5.0)"));
    QVERIFY(gui->settings_page()->lbl_update_status->styleSheet().contains("#00a3ff"));
    QCOMPARE(gui->lbl_update_link->text(), QStringLiteral("Update Available (v1.5.0)"));
    QCOMPARE(gui->updates()->latest_download_url.value_or(""),
             QStringLiteral("https://example.org/get"));
    QCOMPARE(gui->updates()->latest_installer_url.value_or(""),
             QStringLiteral("https://example.org/setup.exe"));
    QVERIFY(log.messages("WARNING").empty());

    // The header link opens the recorded page.
    QTest::mouseClick(gui->lbl_update_link, Qt::LeftButton);
    QCOMPARE(opened_.size(), 2);
    QCOMPARE(opened_.back(), QStringLiteral("https://example.org/get"));

    // A later automatic check that finds none: no dialog, the text moves,
    // the colour, the link and the addresses stay.
    server_->serve_manifest("{\"version\": \"1.3.2\"}");
    gui->updates()->check_for_updates(true);
    QTRY_COMPARE_WITH_TIMEOUT(gui->settings_page()->lbl_update_status->text(),
                              QStringLiteral("Tarnlow is up to date (v1.3.2)"), 10000);
    QVERIFY(gui->settings_page()->lbl_update_status->styleSheet().contains("#00a3ff"));
    QCOMPARE(gui->lbl_update_link->text(), QStringLiteral("Update Available (v1.5.0)"));
    QCOMPARE(gui->updates()->latest_download_url.value_or(""),
             QStringLiteral("https://example.org/get"));
    // Time: a dialog, were the check to ask, would be open by now.
    QTest::qWait(200);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
  }

  // The start-up check runs 2 s after the window starts, with no click;
  // a build that names no update server asks nothing and logs nothing.
  void theStartUpCheckRunsOnlyWithAServer() {
    // A newer version, so that the check shows: the label's first text is
    // the one a check that finds none leaves.
    server_->serve_manifest(
        "{\"version\": \"1.5.0\", \"download_url\": \"https://example.org/get\"}");
    for (const bool with_server : {true, false}) {
      Store store;
      LogCapture log;
      tarnlow::testing::qexpect_ok(store.settings.set("auto_update_check", true));
      auto gui = std::make_unique<TarnlowGUI>(store.settings);
      gui->updates()->set_update_origin(with_server ? server_->origin() : QString());
      const fs::path authority = dir_->path();
      gui->updates()->manifest_fetch().set_request_setup([authority](QNetworkRequest& request) {
        tarnlow::testing::trust_test_authority(request, authority);
      });
      gui->updates()->set_url_opener([this](const QString& url) { opened_ << url; });
      gui->notebook->setCurrentWidget(gui->tab_settings);
      const QString before = gui->settings_page()->lbl_update_status->text();
      QStringList asked;
      if (with_server) answer_next_box(QMessageBox::No, &asked);
      QElapsedTimer clock;
      clock.start();
      if (with_server) {
        // The update check at its own delay; the Atlas's scan out of the way.
        gui->start({.atlas_scan = std::chrono::hours(1)});
        QTRY_COMPARE_WITH_TIMEOUT(gui->settings_page()->lbl_update_status->text(),
                                  QStringLiteral("Update Available! (v1.5.0)"), 12000);
        // Not before 2 s, less the 5 % early a coarse timer may fire.
        QVERIFY2(clock.elapsed() >= 1900, qPrintable(QString::number(clock.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(!asked.isEmpty(), 5000);
        QCOMPARE(asked.at(0), QStringLiteral("Update Available"));
        QVERIFY(opened_.isEmpty());  // answered no
      } else {
        // The same start-up work, sooner.
        gui->start(
            {.update_check = std::chrono::milliseconds(100), .atlas_scan = std::chrono::hours(1)});
        // Time: well past the moment a check would have run.
        QTest::qWait(1000);
        QCOMPARE(gui->settings_page()->lbl_update_status->text(), before);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
      }
      QVERIFY(log.messages("WARNING").empty());
    }
  }

  // Before any update was found, the header link opens the server's
  // default download page.
  void theHeaderLinkBeforeAnyUpdateOpensTheDefaultPage() {
    Store store;
    auto gui = window(store, server_->origin());
    QTest::mouseClick(gui->lbl_update_link, Qt::LeftButton);
    QCOMPARE(opened_, QStringList{server_->origin() + "/tarnlow"});
  }

  // A manifest moved elsewhere on the server is followed to.
  void aRedirectIsFollowed() {
    write_file(server_->root() / "redirect", "");
    write_file(server_->root() / "moved" / "version.json", "{\"version\": \"1.3.2\"}");
    server_->serve_manifest("not this one");
    Store store;
    auto gui = window(store, server_->origin());
    gui->updates()->check_for_updates(true);
    QTRY_COMPARE_WITH_TIMEOUT(gui->settings_page()->lbl_update_status->text(),
                              QStringLiteral("Tarnlow is up to date (v1.3.2)"), 10000);
  }

  // Failures of an automatic check: one warning line and the label, no
  // dialog. A server that never answers (5 s), a certificate that a fresh
  // window does not trust, no server at all.
  void automaticFailuresOnlyLogAndSetTheLabel_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("stalled") << "stalled";
    QTest::newRow("untrusted") << "untrusted";
    QTest::newRow("unreachable") << "unreachable";
    QTest::newRow("no server in the build") << "none";
  }
  void automaticFailuresOnlyLogAndSetTheLabel() {
    QFETCH(QString, kind);
    server_->serve_manifest("{\"version\": \"9.0\"}");
    if (kind == "stalled") write_file(server_->root() / "stall", "");
    const QString origin = kind == "unreachable" ? kNoServer
                           : kind == "none"      ? QString()
                                                 : server_->origin();
    Store store;
    LogCapture log;
    auto gui = window(store, origin, /*trusting=*/kind != "untrusted");
    QElapsedTimer timer;
    timer.start();
    gui->updates()->check_for_updates(true);
    QTRY_COMPARE_WITH_TIMEOUT(gui->settings_page()->lbl_update_status->text(),
                              QStringLiteral("Failed to check for updates."), 15000);
    if (kind == "stalled") QVERIFY2(timer.elapsed() >= 4500, "the 5 s timeout");
    QCOMPARE(log.messages("WARNING").size(), std::size_t(1));
    const QString line = QString::fromStdString(log.messages("WARNING").at(0));
    QVERIFY2(line.startsWith("Failed to check for updates: "), qPrintable(line));
    if (kind == "stalled") QVERIFY2(line.endsWith("did not answer within 5 s"), qPrintable(line));
    // Time: a dialog, were the failure to open one, would be open by now.
    QTest::qWait(100);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QVERIFY(gui->lbl_update_link->text().isEmpty());
    fs::remove(server_->root() / "stall");
  }
};

QTEST_MAIN(UpdateCheckTest)
#include "update_check_test.moc"
