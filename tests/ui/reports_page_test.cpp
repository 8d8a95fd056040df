// The Reports page, offscreen: the list (names, order, what is left out),
// the preview of real reports against mutool's own rendering, the page
// geometry, the resize delay, damaged and empty PDFs, deleted reports, and
// the application-wide wheel.
#include <QApplication>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QImage>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <QWheelEvent>
#include <QWindow>

#include <sys/stat.h>

#include <chrono>

#include <filesystem>
#include <string>

#include "engine/report_folder.h"
#include "engine/transfer_report.h"
#include "log/log.h"
#include "stall_meter.h"
#include "support/hostile_pdf.h"
#include "support/temp_dir.h"
#include "ui/dashboard_page.h"
#include "ui/reports_page.h"
#include "ui/rounded_frame.h"
#include "ui/tarnlow_gui.h"
#include "window_test_support.h"

namespace fs = std::filesystem;
using tarnlow::testing::answer_next_box;
using tarnlow::testing::kSecond;
using tarnlow::testing::set_mtime_ns;
using tarnlow::testing::Store;
using tarnlow::testing::TempDir;
using tarnlow::testing::write_file;
using tarnlow::ui::ReportsPage;
using tarnlow::ui::TarnlowGUI;

namespace {

constexpr std::int64_t kDay = 86'400 * kSecond;
constexpr std::int64_t kJan1 = 1'704'067'200 * kSecond;  // 2024-01-01 00:00:00 UTC

// A PDF of `pages` blank Letter pages, written by hand (MuPDF rebuilds the
// cross-reference table it lacks).
std::string blank_pdf(int pages) {
  std::string kids;
  std::string objects;
  for (int i = 0; i < pages; ++i) {
    const int number = 3 + i;
    kids += std::to_string(number) + " 0 R ";
    objects += std::to_string(number) +
               " 0 obj <</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>> endobj\n";
  }
  return "%PDF-1.4\n1 0 obj <</Type/Catalog/Pages 2 0 R>> endobj\n"
         "2 0 obj <</Type/Pages/Kids[" +
         kids + "]/Count " + std::to_string(pages) + ">> endobj\n" + objects +
         "trailer <</Root 1 0 R>>\n%%EOF\n";
}

// A report as the copy job writes it, for the label, into the store's
// report folder.
fs::path write_report(Store& store, const std::string& label) {
  tarnlow::engine::TransferStats stats;
  stats.files_copied = 412;
  stats.files_skipped = 37;
  stats.files_verified = 412;
  stats.bytes_copied = 28'455'000'000ULL;
  stats.bytes_saved = 1'200'000'000ULL;
  stats.gps_count = 250;
  stats.type_counts.photo = 300;
  stats.type_counts.raw = 100;
  stats.type_counts.video = 12;
  const fs::path path = tarnlow::engine::write_transfer_report(
      tarnlow::engine::report_directory(store.settings), stats, label, "/srv/Photos/Backup", 612.5,
      "PASSED", true);
  if (path.empty()) qFatal("the engine wrote no report");
  return path;
}

fs::path report_folder(Store& store) { return tarnlow::engine::report_directory(store.settings); }

QStringList row_texts(const QTreeWidget* tree) {
  QStringList rows;
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = tree->topLevelItem(i);
    rows << row->text(0) + " | " + row->text(1) + " | " + row->text(2);
  }
  return rows;
}

QTreeWidgetItem* row_named(const QTreeWidget* tree, const QString& filename) {
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    if (tree->topLevelItem(i)->text(2) == filename) return tree->topLevelItem(i);
  }
  qFatal("no row for %s", qPrintable(filename));
}

// The preview's pages are drawn on a thread of their own: waits until the
// document is laid out (or failed) and its first page is there.
void wait_for_preview(TarnlowGUI& gui, int opened_before) {
  QTRY_VERIFY_WITH_TIMEOUT(gui.reports_page()->preview_documents_opened > opened_before, 10000);
  QTRY_VERIFY_WITH_TIMEOUT(
      gui.reports_page()->report_images.empty() || !gui.reports_page()->report_images[0].isNull(),
      10000);
}

// Selects exactly that row, as a click does; when that shows another
// report, waits for it.
void select_row(TarnlowGUI& gui, const QString& filename) {
  const int opened = gui.reports_page()->preview_documents_opened;
  const auto shown = gui.reports_page()->current_report_path;
  gui.reports_page()->report_tree->setCurrentItem(
      row_named(gui.reports_page()->report_tree, filename));
  if (gui.reports_page()->current_report_path != shown) wait_for_preview(gui, opened);
}

QString log_text(TarnlowGUI& gui) {
  gui.dashboard_page()->poll_log_queue();
  return gui.dashboard_page()->txt_log->text_widget->toPlainText();
}

// The Reports tab in front, which builds the page, without showing the
// window.
void open_reports(TarnlowGUI& gui) {
  gui.notebook->setCurrentWidget(gui.tab_reports);
  QVERIFY(gui.reports_page()->report_tree != nullptr);
}

// The window on screen with the Reports tab in front, its canvas sized.
void show_reports(TarnlowGUI& gui, QSize size = QSize(1280, 800)) {
  gui.setWindowState(Qt::WindowNoState);
  gui.resize(size);
  gui.show();
  gui.notebook->setCurrentWidget(gui.tab_reports);
  QVERIFY(QTest::qWaitForWindowExposed(&gui));
  QApplication::processEvents();
}

// The mean difference of two images per channel (0 to 255), or -1 when
// their sizes differ.
double mean_difference(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return -1;
  const QImage x = a.convertToFormat(QImage::Format_RGB888);
  const QImage y = b.convertToFormat(QImage::Format_RGB888);
  double total = 0;
  for (int row = 0; row < x.height(); ++row) {
    const uchar* p = x.constScanLine(row);
    const uchar* q = y.constScanLine(row);
    for (int i = 0; i < x.width() * 3; ++i) total += std::abs(int(p[i]) - int(q[i]));
  }
  return total / (double(x.width()) * x.height() * 3);
}

}  // namespace

class ReportsPageTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { tarnlow::log::reset_for_tests(); }

  // PDFs only (any case), not hidden ones, not folders, not dangling links
  // (a file gone between listing and reading); newest first.
  void theListHoldsThePdfsNewestFirst() {
    Store store;
    const fs::path folder = report_folder(store);
    fs::create_directories(folder / "2024-01-09_transfer_report_SUB.pdf");
    write_file(folder / "2024-01-09_transfer_report_SUB.pdf" / "inner.pdf", "x");
    const struct {
      const char* name;
      int day;
    } files[] = {
        {"2024-01-02_transfer_report_CARD.pdf", 2},
        {"2024-01-02_transfer_report_CARD_1.pdf", 3},
        {"notes.pdf", 1},
        {"2024-01-05_transfer_report_OLD.PDF", 5},
        {"readme.txt", 8},
        {"pdf", 8},
        {".hidden.pdf", 9},
        {"._2024-01-06_transfer_report_CARD.pdf", 9},
    };
    for (const auto& file : files) {
      write_file(folder / file.name, "%PDF");
      set_mtime_ns(folder / file.name, kJan1 + file.day * kDay);
    }
    fs::create_symlink(folder / "gone", folder / "2024-01-07_transfer_report_GONE.pdf");

    TarnlowGUI gui(store.settings);
    open_reports(gui);
    QCOMPARE(row_texts(gui.reports_page()->report_tree),
             QStringList({"2024-01-05 | OLD | 2024-01-05_transfer_report_OLD.PDF",
                          "2024-01-02 | CARD_1 | 2024-01-02_transfer_report_CARD_1.pdf",
                          "2024-01-02 | CARD | 2024-01-02_transfer_report_CARD.pdf",
                          "- | Unknown | notes.pdf"}));
    QCOMPARE(gui.reports_page()->report_tree->topLevelItem(0)->textAlignment(0),
             int(Qt::AlignCenter));
    QCOMPARE(gui.reports_page()->report_tree->headerItem()->text(1), QStringLiteral("Device"));

    // "Refresh List" reads the folder again; the folder is not watched.
    write_file(folder / "2024-01-10_transfer_report_NEW.pdf", "%PDF");
    QCOMPARE(gui.reports_page()->report_tree->topLevelItemCount(), 4);
    gui.reports_page()->btn_refresh_reports->click();
    QCOMPARE(gui.reports_page()->report_tree->topLevelItem(0)->text(1), QStringLiteral("NEW"));
    QCOMPARE(gui.reports_page()->report_tree->topLevelItemCount(), 5);
  }

  // A missing folder lists nothing, is not created, and empties the list.
  void aMissingFolderGivesAnEmptyList() {
    Store store;
    write_report(store, "CARD");
    TarnlowGUI gui(store.settings);
    open_reports(gui);
    QCOMPARE(gui.reports_page()->report_tree->topLevelItemCount(), 1);
    const fs::path missing = store.dir / "no such folder";
    tarnlow::testing::qexpect_ok(store.settings.set("report_directory", missing.string()));
    gui.reports_page()->refresh_reports();
    QCOMPARE(gui.reports_page()->report_tree->topLevelItemCount(), 0);
    QVERIFY(!fs::exists(missing));
  }

  // A real report rendered at the canvas's width matches mutool's own
  // rendering of the page at that width, and sits centred with its shadow
  // 4 px right of and below it.
  void aReportRendersAsMutoolDrawsIt() {
    Store store;
    const fs::path report = write_report(store, "EOS_R5");
    TarnlowGUI gui(store.settings);
    show_reports(gui);
    select_row(gui, QString::fromStdString(report.filename().string()));
    QVERIFY(gui.reports_page()->current_report_path == report);
    QCOMPARE(gui.reports_page()->report_images.size(), std::size_t{1});

    const int canvas_width = gui.reports_page()->preview_canvas->viewport()->width();
    QVERIFY2(canvas_width > 600, "the preview takes most of a 1280 px window");
    const QImage page = gui.reports_page()->report_images[0].toImage();
    QCOMPARE(page.width(), canvas_width - 80);

    TempDir out;
    const QString drawn = QString::fromStdString((out / "page.png").string());
    QProcess mutool;
    mutool.start("mutool",
                 {"draw", "-q", "-o", drawn, "-c", "rgb", "-w", QString::number(canvas_width - 80),
                  QString::fromStdString(report.string()), "1"});
    QVERIFY2(mutool.waitForFinished(30000) && mutool.exitCode() == 0,
             qPrintable(mutool.readAllStandardError()));
    const QImage expected(drawn);
    QCOMPARE(page.size(), expected.size());
    const double difference = mean_difference(page, expected);
    qInfo("mean difference from mutool: %.4f per channel", difference);
    QVERIFY2(difference >= 0 && difference < 0.5, qPrintable(QString::number(difference)));

    // Where the canvas shows it: centred, 20 px from the top, the shadow
    // beside and below it, and the scroll region 20 px past the page's gap.
    const int x1 = (canvas_width - page.width()) / 2;
    const int h = page.height();
    QCOMPARE(gui.reports_page()->preview_scene->sceneRect(),
             QRectF(0, 0, canvas_width, 20 + h + 30 + 20));
    gui.reports_page()->preview_canvas->verticalScrollBar()->setValue(0);
    const QImage shown = gui.reports_page()->preview_canvas->viewport()->grab().toImage();
    const QColor background(0x33, 0x33, 0x33);
    const QColor shadow(0x1a, 0x1a, 0x1a);
    QCOMPARE(shown.pixelColor(x1 + page.width() + 2, 20 + 2), background);  // above the shadow
    QCOMPARE(shown.pixelColor(x1 + page.width() + 2, 20 + 10), shadow);
    QCOMPARE(shown.pixelColor(x1 + 10, 20 + std::min(h, 400) - 1),
             page.pixelColor(10, std::min(h, 400) - 1));
    QCOMPARE(shown.pixelColor(x1 - 2, 30), background);
    QCOMPARE(shown.pixelColor(x1 + 2, 18), background);
    QCOMPARE(shown.pixelColor(x1 + 30, 10), background);
  }

  // Not laid out yet: as if 600 px wide, pages 520 px. After resizes the
  // page follows the canvas once, 200 ms after the last change.
  void thePageWidthFollowsTheCanvasOnceAfterABurst() {
    Store store;
    const fs::path report = write_report(store, "CARD");
    TarnlowGUI gui(store.settings);
    open_reports(gui);
    gui.reports_page()->current_report_path = report;  // before the window is shown
    gui.reports_page()->preview_canvas->viewport()->resize(50, 50);
    gui.reports_page()->render_pdf_preview();
    wait_for_preview(gui, 0);
    QCOMPARE(gui.reports_page()->report_images.at(0).width(), 520);

    show_reports(gui, QSize(1000, 700));
    QTRY_COMPARE_WITH_TIMEOUT(gui.reports_page()->report_images.at(0).width(),
                              gui.reports_page()->preview_canvas->viewport()->width() - 80, 1000);
    const qint64 before = gui.reports_page()->report_images.at(0).cacheKey();
    for (int width : {1100, 1150, 1200, 1250}) {
      gui.resize(width, 700);
      // Time: changes closer together than the 200 ms the page waits for.
      QTest::qWait(50);
      QCOMPARE(gui.reports_page()->report_images.at(0).cacheKey(), before);  // not yet
    }
    QTRY_VERIFY_WITH_TIMEOUT(gui.reports_page()->report_images.at(0).cacheKey() != before, 1000);
    QCOMPARE(gui.reports_page()->report_images.at(0).width(),
             gui.reports_page()->preview_canvas->viewport()->width() - 80);
    const qint64 after = gui.reports_page()->report_images.at(0).cacheKey();
    // Time: a second render would come within this.
    QTest::qWait(400);
    QCOMPARE(gui.reports_page()->report_images.at(0).cacheKey(), after);  // rendered once
    QVERIFY(!gui.reports_page()->_resize_job->isActive());

    // Nothing selected yet: a resize schedules nothing.
    TarnlowGUI fresh(store.settings);
    show_reports(fresh, QSize(900, 600));
    fresh.resize(950, 600);
    QApplication::processEvents();
    QVERIFY(!fresh.reports_page()->_resize_job->isActive());
  }

  // A damaged file: the red text and the error line. A PDF without pages:
  // the preview stays as it was. Several pages: one below the other.
  void damagedEmptyAndLongDocuments() {
    Store store;
    const fs::path folder = report_folder(store);
    const fs::path report = write_report(store, "CARD");
    write_file(folder / "damaged.pdf", "this is not a PDF at all\n");
    write_file(folder / "empty.pdf", blank_pdf(0));
    write_file(folder / "three.pdf", blank_pdf(3));
    TarnlowGUI gui(store.settings);
    show_reports(gui);

    select_row(gui, "three.pdf");
    QCOMPARE(gui.reports_page()->report_images.size(), std::size_t{3});
    const int w = gui.reports_page()->report_images[0].width();
    const int h = gui.reports_page()->report_images[0].height();
    QVERIFY(std::abs(h - w * 792.0 / 612.0) <= 1);  // Letter pages, rounded outward
    QCOMPARE(gui.reports_page()->preview_scene->sceneRect().height(), 20.0 + 3 * (h + 30) + 20);

    select_row(gui, "damaged.pdf");
    QVERIFY(gui.reports_page()->report_images.empty());
    QList<QGraphicsItem*> items = gui.reports_page()->preview_scene->items();
    QCOMPARE(items.size(), 1);
    auto* text = dynamic_cast<QGraphicsSimpleTextItem*>(items[0]);
    QVERIFY(text != nullptr);
    QVERIFY2(text->text().startsWith("Error loading preview: ") && text->text().size() > 23,
             qPrintable(text->text()));
    QCOMPARE(text->pos(), QPointF(20, 20));
    QCOMPARE(text->brush().color(), QColor(Qt::red));
    const QString error = text->text().mid(QStringLiteral("Error loading preview: ").size());
    QVERIFY(log_text(gui).contains("Failed to render PDF preview: " + error));

    select_row(gui, QString::fromStdString(report.filename().string()));
    const qint64 shown = gui.reports_page()->report_images.at(0).cacheKey();
    const qsizetype items_shown = gui.reports_page()->preview_scene->items().size();
    select_row(gui, "empty.pdf");
    QCOMPARE(gui.reports_page()->report_images.size(), std::size_t{1});
    QCOMPARE(gui.reports_page()->report_images[0].cacheKey(), shown);
    QCOMPARE(gui.reports_page()->preview_scene->items().size(), items_shown);
  }

  // A report deleted after the list was read: a click changes nothing; the
  // viewer button and a double click say it is gone. One that exists opens
  // in the system's viewer. Refreshing keeps the preview.
  void deletedAndExistingReports() {
    Store store;
    const fs::path kept = write_report(store, "KEPT");
    const fs::path gone = write_report(store, "GONE");
    std::vector<std::string> opened;
    TarnlowGUI gui(store.settings);
    gui.set_opener([&](const std::string& path) { opened.push_back(path); });
    show_reports(gui);
    const QString kept_name = QString::fromStdString(kept.filename().string());
    const QString gone_name = QString::fromStdString(gone.filename().string());

    select_row(gui, kept_name);
    QVERIFY(gui.reports_page()->current_report_path == kept);
    fs::remove(gone);
    select_row(gui, gone_name);
    QVERIFY(gui.reports_page()->current_report_path == kept);
    QCOMPARE(gui.reports_page()->report_images.size(), std::size_t{1});

    QStringList seen;
    answer_next_box(QMessageBox::Ok, &seen);
    gui.reports_page()->btn_open_report->click();
    QCOMPARE(seen, QStringList({"Error", "Could not find report file: " + gone_name}));

    seen.clear();
    answer_next_box(QMessageBox::Ok, &seen);
    const QRect cell = gui.reports_page()->report_tree->visualItemRect(
        row_named(gui.reports_page()->report_tree, gone_name));
    QTest::mouseDClick(gui.reports_page()->report_tree->viewport(), Qt::LeftButton, {},
                       cell.center());
    QCOMPARE(seen, QStringList({"Error", "Could not find report file: " + gone_name}));
    QVERIFY(opened.empty());

    const QRect kept_cell = gui.reports_page()->report_tree->visualItemRect(
        row_named(gui.reports_page()->report_tree, kept_name));
    QTest::mouseClick(gui.reports_page()->report_tree->viewport(), Qt::LeftButton, {},
                      kept_cell.center());
    QTest::mouseDClick(gui.reports_page()->report_tree->viewport(), Qt::LeftButton, {},
                       kept_cell.center());
    QCOMPARE(opened, std::vector<std::string>{kept.string()});
    gui.reports_page()->btn_open_report_dir->click();
    QCOMPARE(opened.back(), report_folder(store).string());

    gui.reports_page()->btn_refresh_reports->click();
    QVERIFY(gui.reports_page()->current_report_path == kept);
    QCOMPARE(gui.reports_page()->report_images.size(), std::size_t{1});
  }

  // Files built to hurt a viewer, each selected in turn: the window never
  // waits on them, a long document holds only the pages near the view, a
  // page too large says so, and the window closes at once during a draw
  // that would take minutes.
  void hostileFilesNeverStallTheWindow() {
    Store store;
    const fs::path folder = report_folder(store);
    fs::create_directories(folder);
    write_file(folder / "pipe.pdf", tarnlow::testing::many_pages_pdf(1));
    write_file(folder / "long.pdf", tarnlow::testing::many_pages_pdf(5000));
    write_file(folder / "tall.pdf", tarnlow::testing::page_of_size_pdf(10, 14400));
    write_file(folder / "forms.pdf", tarnlow::testing::nested_forms_pdf(40));
    auto gui = std::make_unique<TarnlowGUI>(store.settings);
    show_reports(*gui);
    tarnlow::testing::StallMeter meter;

    // Listed as a report, then replaced by a pipe that nobody writes to.
    fs::remove(folder / "pipe.pdf");
    QCOMPARE(::mkfifo((folder / "pipe.pdf").c_str(), 0644), 0);
    select_row(*gui, "pipe.pdf");
    QVERIFY(gui->reports_page()->report_images.empty());
    QVERIFY(log_text(*gui).contains("Failed to render PDF preview: not a regular file"));

    select_row(*gui, "long.pdf");
    QCOMPARE(gui->reports_page()->report_images.size(), std::size_t{500});
    const auto texts = [&] {
      QStringList found;
      for (QGraphicsItem* item : gui->reports_page()->preview_scene->items()) {
        if (auto* text = dynamic_cast<QGraphicsSimpleTextItem*>(item)) found << text->text();
      }
      return found;
    };
    QVERIFY(
        texts().contains("The first 500 of 5000 pages are shown; open the report in the "
                         "system viewer for the rest."));
    const auto held = [&] {
      return std::count_if(gui->reports_page()->report_images.begin(),
                           gui->reports_page()->report_images.end(),
                           [](const QPixmap& page) { return !page.isNull(); });
    };
    QScrollBar* bar = gui->reports_page()->preview_canvas->verticalScrollBar();
    for (int step = 1; step <= 10; ++step) {
      bar->setValue(bar->maximum() * step / 10);
      // Time: steps a moment apart, as a hand scrolls.
      QTest::qWait(50);
      QVERIFY2(held() <= 8, qPrintable(QString::number(held())));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!gui->reports_page()->report_images[499].isNull(), 10000);
    QVERIFY(gui->reports_page()->report_images[0].isNull());

    // Laid out; page 0 is not drawn.
    const auto choose = [&](const QString& name) {
      const int opened = gui->reports_page()->preview_documents_opened;
      gui->reports_page()->report_tree->setCurrentItem(
          row_named(gui->reports_page()->report_tree, name));
      QTRY_VERIFY_WITH_TIMEOUT(gui->reports_page()->preview_documents_opened > opened, 10000);
    };
    choose("tall.pdf");
    QCOMPARE(gui->reports_page()->report_images.size(), std::size_t{1});
    QVERIFY(texts().contains("Page too large to preview"));
    QCOMPARE(bar->value(), 0);  // another document starts at its top

    choose("forms.pdf");
    // Time: the window must not stall while the draw runs, which tells nothing meanwhile.
    QTest::qWait(300);
    QVERIFY2(meter.longest_ms() <= tarnlow::testing::kStallBudgetMs,
             qPrintable(QString::number(meter.longest_ms())));
    const auto start = std::chrono::steady_clock::now();
    gui.reset();
    QVERIFY(std::chrono::steady_clock::now() - start < std::chrono::seconds(2));
  }

  // A wheel notch anywhere in the window scrolls the preview one step, also
  // over the preview itself (once, not twice); part of a notch scrolls
  // nothing.
  // (In the dark palette: the canvas keeps its own dark gray.)
  void theWheelScrollsThePreviewFromAnywhere() {
    Store store;
    tarnlow::testing::qexpect_ok(store.settings.set("theme", "dark"));
    fs::create_directories(report_folder(store));
    write_file(report_folder(store) / "long.pdf", blank_pdf(4));
    TarnlowGUI gui(store.settings);
    show_reports(gui);
    select_row(gui, "long.pdf");
    QCOMPARE(gui.reports_page()->preview_canvas->viewport()->grab().toImage().pixelColor(5, 5),
             QColor(0x33, 0x33, 0x33));
    QScrollBar* bar = gui.reports_page()->preview_canvas->verticalScrollBar();
    QVERIFY(bar->maximum() > 4 * ReportsPage::kPreviewScrollStep);
    bar->setValue(0);

    const auto turn = [&](QWidget* over, int delta, QPoint pixels = QPoint()) {
      const QPointF at = over->mapTo(&gui, over->rect().center());
      QWheelEvent wheel(at, gui.mapToGlobal(at), pixels, QPoint(0, delta), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(gui.windowHandle(), &wheel);
    };
    turn(gui.reports_page()->report_tree, -120);
    QCOMPARE(bar->value(), ReportsPage::kPreviewScrollStep);
    turn(gui.reports_page()->preview_canvas, -240);
    QCOMPARE(bar->value(), 3 * ReportsPage::kPreviewScrollStep);
    turn(gui.reports_page()->btn_refresh_reports, -60);
    QCOMPARE(bar->value(), 3 * ReportsPage::kPreviewScrollStep);
    turn(gui.reports_page()->preview_canvas, 120);
    QCOMPARE(bar->value(), 2 * ReportsPage::kPreviewScrollStep);
    // A trackpad (and macOS) gives pixels: scrolled by as many, whatever the
    // angle says (macOS reports 120 for a step of a few pixels).
    turn(gui.reports_page()->report_tree, -120, QPoint(0, -7));
    QCOMPARE(bar->value(), 2 * ReportsPage::kPreviewScrollStep + 7);
  }

  // The page is made when its tab is first shown, with the folder as it is
  // then. After a completed drive, the list is read again only with
  // auto_scan_atlas on.
  void aCompletedDriveRefreshesTheListWithAutoScan() {
    Store store;
    tarnlow::testing::qexpect_ok(store.settings.set("auto_scan_atlas", true));
    TarnlowGUI gui(store.settings);
    QVERIFY(gui.reports_page()->report_tree == nullptr);
    write_report(store, "EARLY");
    gui._apply_drive_status("TEST_CARD", "Completed", 1, "PASSED");  // nothing to refresh yet
    open_reports(gui);
    QCOMPARE(gui.reports_page()->report_tree->topLevelItemCount(), 1);
    fs::remove_all(report_folder(store));
    tarnlow::testing::qexpect_ok(store.settings.set("auto_scan_atlas", false));
    gui.reports_page()->refresh_reports();
    QCOMPARE(gui.reports_page()->report_tree->topLevelItemCount(), 0);
    write_report(store, "TEST_CARD");
    gui._apply_drive_status("TEST_CARD", "Completed", 3, "PASSED");
    QCOMPARE(gui.reports_page()->report_tree->topLevelItemCount(), 0);
    tarnlow::testing::qexpect_ok(store.settings.set("auto_scan_atlas", true));
    gui._apply_drive_status("TEST_CARD", "Copying", std::nullopt, std::nullopt);
    QCOMPARE(gui.reports_page()->report_tree->topLevelItemCount(), 0);
    gui._apply_drive_status("TEST_CARD", "Completed", 3, "PASSED");
    QCOMPARE(gui.reports_page()->report_tree->topLevelItemCount(), 1);
  }
};

QTEST_MAIN(ReportsPageTest)
#include "reports_page_test.moc"
