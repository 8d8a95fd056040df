// The update download against a local HTTPS server whose authority only
// this test trusts: the dialog, the progress it shows with and without a
// size, Cancel, every failure ending in "Download Failed" with nothing
// unpacked or started, a signed installer (a small script here) started
// and a signed archive unpacked, then the application's end; and a release
// laid out by the publishing script, found by the check and installed.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "log/log.h"
#include "support/fixtures.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/update_files.h"
#include "test_authority.h"
#include "ui/manifest_fetch.h"
#include "ui/tarnlow_gui.h"
#include "ui/update_controller.h"
#include "ui/update_download.h"
#include "ui/update_download_dialog.h"
#include "update/fetch.h"
#include "update_server.h"
#include "window_test_support.h"

namespace fs = std::filesystem;
using tarnlow::testing::answer_next_box;
using tarnlow::testing::LogCapture;
using tarnlow::testing::make_zip;
using tarnlow::testing::read_file;
using tarnlow::testing::sign_file;
using tarnlow::testing::SigningKey;
using tarnlow::testing::Store;
using tarnlow::testing::TempDir;
using tarnlow::testing::UpdateServer;
using tarnlow::testing::write_file;
using tarnlow::ui::TarnlowGUI;
using tarnlow::ui::UpdateDownload;
using tarnlow::ui::UpdateDownloadDialog;

namespace {

// What one download showed, in the order the window got it.
struct Seen {
  QStringList statuses;
  QList<int> percents;
  int quits = 0;
  QElapsedTimer launched;  // since "Launching installer..." arrived
  qint64 quit_after_ms = -1;
};

const QRegularExpression kSized(
    QStringLiteral(R"(^Downloading update: (\d+)% \((\d+)MB / (\d+)MB\)$)"));
const QRegularExpression kUnsized(QStringLiteral(R"(^Downloading update: (\d+)MB$)"));

}  // namespace

class UpdateDownloadTest : public QObject {
  Q_OBJECT

 private:
  // A window whose downloads go into tmp_, checked against key_, trusting
  // the test's authority unless told not to; what they show lands in seen.
  std::unique_ptr<TarnlowGUI> window(Store& store, Seen& seen, bool trusting = true) {
    tarnlow::testing::qexpect_ok(store.settings.set("auto_update_check", false));
    auto gui = std::make_unique<TarnlowGUI>(store.settings);
    gui->updates()->set_quit([&seen] {
      ++seen.quits;
      if (seen.launched.isValid()) seen.quit_after_ms = seen.launched.elapsed();
    });
    tarnlow::ui::UpdateDownloadSetup& setup = gui->updates()->update_download_setup();
    setup.download.folder = tmp_;
    setup.download.public_key = key_.public_key;
    setup.download.executable = "/usr/bin/tarnlow";
    // Only the test's authority, or (a fresh download's own connection) the
    // system's, which does not know it.
    if (trusting) setup.download.fetch.ca_file = (dir_->path() / "ca.pem").string();
    TarnlowGUI* window = gui.get();
    setup.observe = [window, &seen](UpdateDownload* download) {
      QObject::connect(download, &UpdateDownload::status, window, [&seen](const QString& text) {
        seen.statuses << text;
        if (text == QLatin1String("Launching installer...")) seen.launched.start();
      });
      QObject::connect(download, &UpdateDownload::progress, window,
                       [&seen](int percent) { seen.percents << percent; });
    };
    gui->updates()->set_url_opener([](const QString& url) { QFAIL(qPrintable("opened " + url)); });
    return gui;
  }

  static UpdateDownloadDialog* dialog_of(TarnlowGUI& gui) {
    return gui.findChild<UpdateDownloadDialog*>();
  }

  // A file on the server, and its signature beside it.
  fs::path publish(const std::string& name, const std::string& content) const {
    const fs::path file = server_->root() / name;
    write_file(file, content);
    sign_file(key_, file);
    return file;
  }

  // An installer that says it ran by writing ran_; padded to about size.
  std::string installer(std::size_t size) const {
    std::string script = "#!/bin/sh\necho ran > '" + ran_.string() + "'\n";
    while (script.size() < size) script += "# " + std::string(98, 'x') + "\n";
    return script;
  }

  QString address(const std::string& path) const {
    return server_->origin() + QString::fromStdString(path);
  }

  void mark(const char* name, bool on) const {
    if (on) {
      write_file(server_->root() / name, "");
    } else {
      fs::remove(server_->root() / name);
    }
  }

  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<UpdateServer> server_;
  SigningKey key_;
  fs::path tmp_;  // the downloads' folder
  fs::path ran_;  // written by an installer that ran

 private slots:
  void initTestCase() {
    dir_ = std::make_unique<TempDir>();
    tarnlow::testing::make_test_authority(dir_->path());
    key_ = tarnlow::testing::make_signing_key(dir_->path(), "publisher");
    server_ = std::make_unique<UpdateServer>(dir_->path());
    ran_ = dir_->path() / "installer ran";
  }
  void cleanupTestCase() {
    server_.reset();
    dir_.reset();
  }
  void init() {
    tarnlow::log::reset_for_tests();
    for (const char* marker : {"stall", "no-length", "bad-length", "slow", "slow-signature"}) {
      mark(marker, false);
    }
    tmp_ = dir_->path() / QTest::currentTestFunction();
    if (QTest::currentDataTag() != nullptr) tmp_ /= QTest::currentDataTag();
    fs::remove_all(tmp_);
    fs::create_directories(tmp_);
    fs::remove(ran_);
  }

  // The dialog by theme: title, fixed size, centred, the first status,
  // the bar's colours, Cancel's role; Cancel closes it at once, and the
  // window's end stops a download that is still waiting.
  void theDialogAndItsCancel_data() {
    QTest::addColumn<QString>("theme");
    QTest::newRow("light") << "light";
    QTest::newRow("dark") << "dark";
  }
  void theDialogAndItsCancel() {
    QFETCH(QString, theme);
    mark("stall", true);
    publish("Tarnlow_Setup.exe", installer(1000));
    Store store;
    tarnlow::testing::qexpect_ok(store.settings.set("theme", theme.toStdString()));
    Seen seen;
    auto gui = window(store, seen);
    gui->updates()->download_and_install_update(address("/Tarnlow_Setup.exe"));
    QPointer<UpdateDownloadDialog> dialog = dialog_of(*gui);
    QVERIFY(dialog != nullptr);
    QVERIFY(dialog->isVisible());
    QVERIFY(dialog->isModal());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Downloading Update"));
    QCOMPARE(dialog->minimumSize(), QSize(450, 180));
    QCOMPARE(dialog->maximumSize(), QSize(450, 180));
    const QRect screen = dialog->screen()->geometry();
    QCOMPARE(dialog->pos(), QPoint(screen.width() / 2 - 225, screen.height() / 2 - 90));
    QCOMPARE(dialog->theme, theme);
    QCOMPARE(dialog->download_url, address("/Tarnlow_Setup.exe"));
    QCOMPARE(dialog->lbl_status->text(), QStringLiteral("Connecting to update server..."));
    QCOMPARE(dialog->progress->value(), 0);
    const bool dark = theme == "dark";
    const QString sheet = dialog->styleSheet();
    QVERIFY2(sheet.contains(dark ? "#2d2d2d" : "#f0f0f0"), qPrintable(sheet));
    QVERIFY(sheet.contains(dark ? "#404040" : "#e0e0e0"));
    QVERIFY(sheet.contains(dark ? "#00a3ff" : "#007acc"));
    QCOMPARE(dialog->lbl_status->palette().color(QPalette::WindowText),
             dark ? QColor(Qt::white) : QColor(Qt::black));
    QCOMPARE(dialog->progress->height(), 15);
    QCOMPARE(dialog->btn_cancel->text(), QStringLiteral("Cancel"));
    QCOMPARE(dialog->btn_cancel->property("role").toString(),
             dark ? QStringLiteral("Stop") : QString());

    dialog->btn_cancel->click();
    QVERIFY(dialog.isNull() || !dialog->isVisible());
    QVERIFY(gui->updates()->update_download_running());  // still waiting for the server
    QElapsedTimer timer;
    timer.start();
    gui.reset();  // the window's end stops it without waiting for the server
    QVERIFY2(timer.elapsed() < 5000, "the window's end waited for the server");
    QCOMPARE(seen.quits, 0);
    QVERIFY(seen.statuses.isEmpty());
  }

  // A signed installer of under 1 MiB, reached through a redirect: the
  // percentages climb to 100 with 0MB behind them, the signature is
  // checked, the installer starts and runs, and the application ends
  // 100 ms later.
  void aSignedInstallerIsDownloadedAndStarted() {
    const std::string content = installer(300 * 1024);
    publish("Tarnlow_Setup.exe", content);
    Store store;
    LogCapture log;
    Seen seen;
    auto gui = window(store, seen);
    gui->updates()->download_and_install_update(address("/go/Tarnlow_Setup.exe"));
    QTRY_COMPARE_WITH_TIMEOUT(seen.quits, 1, 20000);
    QVERIFY2(seen.quit_after_ms >= 90, qPrintable(QString::number(seen.quit_after_ms)));

    QVERIFY(seen.statuses.size() >= 3);
    QCOMPARE(seen.statuses.mid(seen.statuses.size() - 2),
             (QStringList{"Checking the update's signature...", "Launching installer..."}));
    const QStringList downloading = seen.statuses.mid(0, seen.statuses.size() - 2);
    QCOMPARE(downloading.size(), seen.percents.size());
    int last = 0;
    for (qsizetype i = 0; i < downloading.size(); ++i) {
      const QRegularExpressionMatch match = kSized.match(downloading[i]);
      QVERIFY2(match.hasMatch(), qPrintable(downloading[i]));
      const int percent = match.captured(1).toInt();
      QCOMPARE(match.captured(2), QStringLiteral("0"));
      QCOMPARE(match.captured(3), QStringLiteral("0"));
      QCOMPARE(seen.percents[i], percent);
      QVERIFY(percent >= last);
      last = percent;
    }
    QCOMPARE(last, 100);
    QCOMPARE(read_file(tmp_ / "Tarnlow_Update.exe"), content);
    QTRY_VERIFY_WITH_TIMEOUT(fs::exists(ran_), 10000);
    UpdateDownloadDialog* dialog = dialog_of(*gui);
    QVERIFY(dialog != nullptr);
    QCOMPARE(dialog->lbl_status->text(), QStringLiteral("Launching installer..."));
    QCOMPARE(dialog->progress->value(), 100);
    QTRY_VERIFY_WITH_TIMEOUT(!gui->updates()->update_download_running(), 10000);
    QVERIFY(log.messages("WARNING").empty());
    QVERIFY(log.messages("ERROR").empty());
  }

  // No Content-Length: whole megabytes from 0 up, the bar never moves; the
  // signed archive is unpacked, "Update Downloaded" names the bundle's
  // path, and the application ends only once that message is closed.
  void withoutASizeTheMegabytesCountAndAnArchiveIsUnpacked() {
    mark("no-length", true);
    const fs::path zip = server_->root() / "Tarnlow_macOS.zip";
    make_zip(zip, {{"Tarnlow.app/Contents/MacOS/Tarnlow", "exec", "new"},
                   {"Tarnlow.app/Contents/Resources/data", "random", "3300000"}});
    sign_file(key_, zip);
    Store store;
    Seen seen;
    auto gui = window(store, seen);
    QStringList boxes;
    int quits_when_shown = -1;
    int bar_when_shown = -1;
    tarnlow::testing::on_next_modal<QMessageBox>([&](QMessageBox* box) {
      boxes << box->windowTitle() << box->text();
      quits_when_shown = seen.quits;
      if (UpdateDownloadDialog* dialog = dialog_of(*gui))
        bar_when_shown = dialog->progress->value();
      QTest::qWait(300);  // read for a while: the application must wait
      quits_when_shown += seen.quits;
      box->button(QMessageBox::Ok)->click();
    });
    gui->updates()->download_and_install_update(address("/Tarnlow_macOS.zip"));
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.isEmpty(), 20000);
    const fs::path bundle = tmp_ / "Tarnlow_Extracted" / "Tarnlow.app";
    QCOMPARE(boxes, (QStringList{"Update Downloaded",
                                 "The update has been downloaded and extracted to:\n" +
                                     QString::fromStdString(bundle.string())}));
    QCOMPARE(quits_when_shown, 0);
    QCOMPARE(bar_when_shown, 0);
    QTRY_COMPARE_WITH_TIMEOUT(seen.quits, 1, 5000);
    QVERIFY(seen.percents.isEmpty());
    QCOMPARE(seen.statuses.mid(seen.statuses.size() - 2),
             (QStringList{"Checking the update's signature...", "Extracting update..."}));
    int last = -1;
    for (const QString& status : seen.statuses.mid(0, seen.statuses.size() - 2)) {
      const QRegularExpressionMatch match = kUnsized.match(status);
      QVERIFY2(match.hasMatch(), qPrintable(status));
      const int mb = match.captured(1).toInt();
      if (last < 0) QCOMPARE(mb, 0);
      QVERIFY(mb >= last);
      last = mb;
    }
    QCOMPARE(last, 3);
    QCOMPARE(read_file(bundle / "Contents/MacOS/Tarnlow"), std::string("new"));
    QCOMPARE(fs::file_size(bundle / "Contents/Resources/data"), std::uintmax_t(3300000));
  }

  // Cancel while the bytes come: the dialog closes at once, no message
  // follows, the application goes on, the partial file stays.
  void cancelMidDownloadIsSilentAndKeepsThePartialFile() {
    mark("slow", true);
    publish("Tarnlow_Setup.exe", installer(2 << 20));
    Store store;
    Seen seen;
    auto gui = window(store, seen);
    gui->updates()->download_and_install_update(address("/Tarnlow_Setup.exe"));
    QTRY_VERIFY_WITH_TIMEOUT(!seen.statuses.isEmpty(), 20000);
    QPointer<UpdateDownloadDialog> dialog = dialog_of(*gui);
    QVERIFY(dialog != nullptr);
    dialog->btn_cancel->click();
    QVERIFY(dialog.isNull() || !dialog->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!gui->updates()->update_download_running(), 10000);
    // Time: a box or a quit, were one to follow the cancel, would come within this.
    QTest::qWait(200);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QCOMPARE(seen.quits, 0);
    const auto partial = fs::file_size(tmp_ / "Tarnlow_Update.exe");
    QVERIFY2(partial > 0 && partial < (2u << 20), qPrintable(QString::number(partial)));
    QVERIFY(!fs::exists(ran_));
    for (const QString& status : seen.statuses)
      QVERIFY2(kSized.match(status).hasMatch(), qPrintable(status));
  }

  // Cancel once every byte is in, while the signature is on its way:
  // nothing is checked, started, unpacked or quit afterwards.
  void cancelAfterTheDownloadStartsNothing() {
    mark("slow-signature", true);
    publish("Tarnlow_Setup.exe", installer(100 * 1024));
    Store store;
    Seen seen;
    auto gui = window(store, seen);
    gui->updates()->download_and_install_update(address("/Tarnlow_Setup.exe"));
    QTRY_VERIFY_WITH_TIMEOUT(seen.percents.contains(100), 20000);
    QPointer<UpdateDownloadDialog> dialog = dialog_of(*gui);
    QVERIFY(dialog != nullptr);
    dialog->btn_cancel->click();
    QTRY_VERIFY_WITH_TIMEOUT(!gui->updates()->update_download_running(), 10000);
    // Time: a check, start or box after the cancel would come within this.
    QTest::qWait(300);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QCOMPARE(seen.quits, 0);
    QVERIFY(!seen.statuses.contains("Checking the update's signature..."));
    QVERIFY(!seen.statuses.contains("Launching installer..."));
    QVERIFY(!fs::exists(ran_));
    mark("slow-signature", false);
  }

  // Every failure: one "Download Failed" with its reason, the dialog
  // closes, nothing is unpacked or started, the application goes on, and
  // the reason is logged as an error.
  void failuresEndInDownloadFailed_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("404") << "404"
                         << "the server answered 404";
    QTest::newRow("tampered installer") << "tampered file"
                                        << "does not match";
    QTest::newRow("tampered signature") << "tampered signature"
                                        << "does not match";
    QTest::newRow("no signature") << "no signature"
                                  << "signature could not be fetched";
    QTest::newRow("signed hostile archive") << "hostile"
                                            << "climbs out";
    QTest::newRow("untrusted certificate") << "untrusted"
                                           << "SSL";
    QTest::newRow("stalled server") << "stalled"
                                    << "did not answer within 1 s";
    QTest::newRow("size not a number") << "bad length"
                                       << "not a whole number";
    QTest::newRow("http address") << "http"
                                  << "not an https address";
    QTest::newRow("no key in the build") << "no key"
                                         << "no key";
  }
  void failuresEndInDownloadFailed() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    std::string name = kind == "hostile" ? "Tarnlow_macOS.zip" : "Tarnlow_Setup.exe";
    if (kind == "hostile") {
      make_zip(server_->root() / name, {{"../escaped.txt", "file", "x"}});
      sign_file(key_, server_->root() / name);
    } else {
      publish(name, installer(5000));
    }
    const fs::path served = server_->root() / name;
    if (kind == "404") name = "missing.exe";
    if (kind == "tampered file") write_file(served, installer(5000) + "echo more\n");
    if (kind == "tampered signature") {
      std::string signature = read_file(served.string() + ".sig");
      signature[5] = static_cast<char>(signature[5] ^ 1);
      write_file(served.string() + ".sig", signature);
    }
    if (kind == "no signature") fs::remove(served.string() + ".sig");
    if (kind == "stalled") mark("stall", true);
    if (kind == "bad length") mark("bad-length", true);
    Store store;
    LogCapture log;
    Seen seen;
    auto gui = window(store, seen, kind != "untrusted");
    if (kind == "stalled") gui->updates()->update_download_setup().download.fetch.timeout_ms = 1000;
    if (kind == "no key") gui->updates()->update_download_setup().download.public_key.clear();
    QString url = address("/" + name);
    if (kind == "http") url.replace("https://", "http://");
    QStringList boxes;
    bool dialog_open_under_box = false;
    tarnlow::testing::on_next_modal<QMessageBox>([&](QMessageBox* box) {
      boxes << box->windowTitle() << box->text();
      const UpdateDownloadDialog* dialog = dialog_of(*gui);
      dialog_open_under_box = dialog != nullptr && dialog->isVisible();
      box->button(QMessageBox::Ok)->click();
    });
    gui->updates()->download_and_install_update(url);
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.isEmpty(), 20000);
    QCOMPARE(boxes.at(0), QStringLiteral("Download Failed"));
    QVERIFY2(boxes.at(1).startsWith("Failed to download update:\n"), qPrintable(boxes.at(1)));
    QVERIFY2(boxes.at(1).contains(reason), qPrintable(boxes.at(1)));
    QVERIFY(dialog_open_under_box);
    QTRY_VERIFY_WITH_TIMEOUT(dialog_of(*gui) == nullptr || !dialog_of(*gui)->isVisible(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!gui->updates()->update_download_running(), 10000);
    // Time: a second box would follow within this.
    QTest::qWait(200);
    QVERIFY(QApplication::activeModalWidget() == nullptr);  // one box only
    QCOMPARE(seen.quits, 0);
    QVERIFY(!seen.statuses.contains("Launching installer..."));
    if (kind == "hostile") {
      // Signed, so unpacking began; the entry was refused.
      QVERIFY(seen.statuses.contains("Extracting update..."));
      QVERIFY(fs::is_empty(tmp_ / "Tarnlow_Extracted"));
      QVERIFY(!fs::exists(tmp_ / "escaped.txt"));
    } else {
      QVERIFY(!seen.statuses.contains("Extracting update..."));
      QVERIFY(!fs::exists(tmp_ / "Tarnlow_Extracted"));
    }
    // Time: an installer started anyway would have written its mark by now.
    QTest::qWait(300);
    QVERIFY(!fs::exists(ran_));
    QVERIFY(log.messages("WARNING").empty());
    // The box's reason is in the log too.
    QCOMPARE(log.messages("ERROR").size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(log.messages("ERROR")[0]),
             QStringLiteral("Failed to download update: ") + boxes.at(1).mid(27));
    mark("stall", false);
  }

  // The fetch under the dialog: pieces of at most 64 KiB that add up to
  // the file, and no redirect away from https.
  void theFetchKeepsToPiecesAndToHttps() {
    const std::string content(1 << 20, 'p');
    publish("big.bin", content);
    tarnlow::update::FetchOptions options;
    options.ca_file = (dir_->path() / "ca.pem").string();
    std::vector<std::uint64_t> pieces;
    std::uint64_t last = 0;
    const fs::path file = tmp_ / "big.bin";
    tarnlow::update::FetchResult result = tarnlow::update::fetch_to_file(
        address("/big.bin").toStdString(), file, options, [] { return false; },
        [&](std::uint64_t downloaded, std::uint64_t total) {
          pieces.push_back(downloaded - last);
          last = downloaded;
          QCOMPARE(total, std::uint64_t(1 << 20));
        });
    QVERIFY2(result.error.empty(), result.error.c_str());
    QCOMPARE(read_file(file), content);
    QVERIFY(pieces.size() >= 16);
    QVERIFY(*std::max_element(pieces.begin(), pieces.end()) <= 65536);

    result = tarnlow::update::fetch_to_file(
        address("/insecure/big.bin").toStdString(), tmp_ / "insecure.bin", options,
        [] { return false; },
        [](std::uint64_t, std::uint64_t) { QFAIL("a piece came over http"); });
    // Refused before any connection is made (the server would not even
    // speak plain http).
    QVERIFY2(QString::fromStdString(result.error).contains("http", Qt::CaseInsensitive) &&
                 QString::fromStdString(result.error).contains("not supported"),
             result.error.c_str());
    QVERIFY(fs::file_size(tmp_ / "insecure.bin") == 0);
  }

  // A release laid out by the publishing script, served as it is: the
  // check finds it, yes opens the download (as on Windows), the installer
  // runs and the application ends; the header link then offers the same
  // download again.
  void aPublishedReleaseIsFoundDownloadedAndStarted() {
    const fs::path package = dir_->path() / "Tarnlow_Setup.exe";
    write_file(package, installer(100 * 1024));
    int status = -1;
    const std::string out = tarnlow::testing::run_program(
        {TARNLOW_SOURCE_DIR "/scripts/publish-update.sh", "--version", "1.9.0", "--key",
         key_.private_key.string(), "--origin", server_->origin().toStdString(), "--windows",
         package.string(), "--out", server_->root().string()},
        &status, true);
    QVERIFY2(status == 0, out.c_str());
    Store store;
    Seen seen;
    auto gui = window(store, seen);
    gui->updates()->set_update_origin(server_->origin());
    const fs::path authority = dir_->path();
    gui->updates()->manifest_fetch().set_request_setup([authority](QNetworkRequest& request) {
      tarnlow::testing::trust_test_authority(request, authority);
    });
    gui->updates()->set_in_window_download(true);
    QStringList boxes;
    answer_next_box(QMessageBox::Yes, &boxes);
    gui->updates()->check_for_updates(false);
    QTRY_COMPARE_WITH_TIMEOUT(seen.quits, 1, 20000);
    QCOMPARE(boxes.at(0), QStringLiteral("Update Available"));
    QTRY_VERIFY_WITH_TIMEOUT(fs::exists(ran_), 10000);
    QCOMPARE(gui->updates()->latest_installer_url.value_or(""),
             server_->origin() + "/releases/1.9.0/Tarnlow_Setup.exe");
    QTRY_VERIFY_WITH_TIMEOUT(!gui->updates()->update_download_running(), 10000);

    dialog_of(*gui)->close();
    QTRY_VERIFY(dialog_of(*gui) == nullptr);
    QTest::mouseClick(gui->lbl_update_link, Qt::LeftButton);
    QVERIFY(dialog_of(*gui) != nullptr);
    QCOMPARE(dialog_of(*gui)->download_url, *gui->updates()->latest_installer_url);
    dialog_of(*gui)->btn_cancel->click();
  }
};

QTEST_MAIN(UpdateDownloadTest)
#include "update_download_test.moc"
