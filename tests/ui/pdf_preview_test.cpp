// The preview's renderer alone: the bounds of a page's image, and the
// worker's answers to PDFs built to hurt it (a pipe under a report's name,
// thousands of pages, drawing that never ends, an image of gigabytes).
#include <QTest>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <vector>

#include "support/hostile_pdf.h"
#include "support/temp_dir.h"
#include "ui/pdf_pages.h"
#include "ui/pdf_preview_worker.h"

namespace fs = std::filesystem;
using tarnlow::testing::TempDir;
using tarnlow::testing::write_file;
using tarnlow::ui::PdfPreviewWorker;
using namespace std::chrono_literals;

namespace {

// What the worker told, kept for the test's thread.
struct Told {
  std::mutex mutex;
  std::vector<PdfPreviewWorker::Opened> opened;
  std::vector<PdfPreviewWorker::Rendered> rendered;

  PdfPreviewWorker::Callbacks callbacks() {
    return {[this](PdfPreviewWorker::Opened o) {
              std::lock_guard lock(mutex);
              opened.push_back(std::move(o));
            },
            [this](PdfPreviewWorker::Rendered r) {
              std::lock_guard lock(mutex);
              rendered.push_back(std::move(r));
            }};
  }
  std::size_t opened_count() {
    std::lock_guard lock(mutex);
    return opened.size();
  }
  std::size_t rendered_count() {
    std::lock_guard lock(mutex);
    return rendered.size();
  }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

class PdfPreviewTest : public QObject {
  Q_OBJECT

 private slots:
  // A page is drawn at the width asked for, unless its image would pass the
  // bounds: then smaller, or not at all when that leaves under a quarter.
  void aPageImageStaysWithinItsBounds() {
    using tarnlow::ui::fit_page;
    struct Case {
      double width, height;
      int page_width;
      bool too_large;
      int expected_width;  // 0: smaller than page_width
    };
    const Case cases[] = {
        {612, 792, 900, false, 900}, {612, 792, 520, false, 520},
        {10, 14400, 900, true, 0},   {14400, 14400, 900, false, 900},
        {612, 7920, 900, false, 0},  {612, 792 * 60, 900, true, 0},
        {0, 792, 900, true, 0},      {612, std::nan(""), 900, true, 0},
        {612, -5, 900, true, 0},
    };
    for (const Case& c : cases) {
      const auto fit = fit_page({c.width, c.height}, c.page_width);
      const QString where = QStringLiteral("%1 x %2").arg(c.width).arg(c.height);
      QVERIFY2(fit.too_large == c.too_large, qPrintable(where));
      QVERIFY2(fit.size.width() > 0 && fit.size.height() > 0, qPrintable(where));
      if (c.too_large) continue;
      QVERIFY2(double(fit.size.width()) * fit.size.height() <= tarnlow::ui::kMaxPagePixels,
               qPrintable(where));
      QVERIFY(fit.size.height() <= tarnlow::ui::kMaxPageSide);
      if (c.expected_width != 0) {
        QCOMPARE(fit.size.width(), c.expected_width);
      } else {
        QVERIFY2(fit.size.width() < c.page_width && fit.size.width() >= c.page_width / 4,
                 qPrintable(where));
      }
    }
  }

  // A pipe is refused at once, with no writer at its other end; a file
  // that is not a PDF is an error too; a long document gives the sizes of
  // its first pages and the count of all.
  void pipesDamageAndLongDocuments() {
    TempDir dir;
    QCOMPARE(::mkfifo((dir / "pipe.pdf").c_str(), 0644), 0);
    write_file(dir / "not.pdf", "not a PDF\n");
    write_file(dir / "long.pdf", tarnlow::testing::many_pages_pdf(5000));
    Told told;
    PdfPreviewWorker worker(told.callbacks());
    const auto start = std::chrono::steady_clock::now();
    const auto pipe = worker.open(dir / "pipe.pdf");
    QTRY_COMPARE_WITH_TIMEOUT(told.opened_count(), std::size_t{1}, 5000);
    QVERIFY(seconds_since(start) < 2);
    QCOMPARE(told.opened[0].document, pipe);
    QCOMPARE(told.opened[0].error, std::string("not a regular file"));

    worker.open(dir / "not.pdf");
    QTRY_COMPARE_WITH_TIMEOUT(told.opened_count(), std::size_t{2}, 5000);
    QVERIFY(!told.opened[1].error.empty());

    const auto long_doc = worker.open(dir / "long.pdf");
    QTRY_COMPARE_WITH_TIMEOUT(told.opened_count(), std::size_t{3}, 20000);
    QCOMPARE(told.opened[2].error, std::string());
    QCOMPARE(told.opened[2].page_count, 5000);
    QCOMPARE(told.opened[2].sizes.size(), std::size_t{PdfPreviewWorker::kMaxPages});
    QCOMPARE(told.opened[2].sizes[499].height, 792.0);
    worker.want(long_doc, 400, {4999, 499, 7});  // past the first 500: nothing
    QTRY_COMPARE_WITH_TIMEOUT(told.rendered_count(), std::size_t{2}, 10000);
    QCOMPARE(told.rendered[0].index, 499);
    QCOMPARE(told.rendered[1].index, 7);
    QCOMPARE(told.rendered[1].image.width(), 400);
    // Time: a page past the first 500 would be drawn by now.
    QTest::qWait(200);
    QCOMPARE(told.rendered_count(), std::size_t{2});
  }

  // Drawing that multiplies (2^40 rectangles from a few kilobytes) is
  // stopped after the page's time and reported as a failed page.
  void aDrawPastItsTimeIsStopped() {
    TempDir dir;
    write_file(dir / "forms.pdf", tarnlow::testing::nested_forms_pdf(40));
    Told told;
    PdfPreviewWorker worker(told.callbacks(), 300ms);
    const auto doc = worker.open(dir / "forms.pdf");
    QTRY_COMPARE_WITH_TIMEOUT(told.opened_count(), std::size_t{1}, 5000);
    const auto start = std::chrono::steady_clock::now();
    worker.want(doc, 600, {0});
    QTRY_COMPARE_WITH_TIMEOUT(told.rendered_count(), std::size_t{1}, 10000);
    QVERIFY2(seconds_since(start) < 3, qPrintable(QString::number(seconds_since(start))));
    QVERIFY(told.rendered[0].image.isNull());
    QCOMPARE(told.rendered[0].error, std::string("took too long to draw"));
  }

  // A newer document, or the worker's end, stops a draw under way at once.
  void aNewDocumentOrTheEndStopsTheDrawUnderWay() {
    TempDir dir;
    write_file(dir / "forms.pdf", tarnlow::testing::nested_forms_pdf(40));
    write_file(dir / "one.pdf", tarnlow::testing::many_pages_pdf(1));
    Told told;
    auto worker = std::make_unique<PdfPreviewWorker>(told.callbacks());
    const auto forms = worker->open(dir / "forms.pdf");
    QTRY_COMPARE_WITH_TIMEOUT(told.opened_count(), std::size_t{1}, 5000);
    worker->want(forms, 600, {0});
    // Time: into the draw, which tells nothing while under way and takes far longer.
    QTest::qWait(300);
    auto start = std::chrono::steady_clock::now();
    const auto one = worker->open(dir / "one.pdf");
    QTRY_COMPARE_WITH_TIMEOUT(told.opened_count(), std::size_t{2}, 5000);
    QVERIFY(seconds_since(start) < 1);
    QCOMPARE(told.opened[1].document, one);
    QCOMPARE(told.rendered_count(), std::size_t{0});  // the stopped page is not news

    worker->open(dir / "forms.pdf");
    QTRY_COMPARE_WITH_TIMEOUT(told.opened_count(), std::size_t{3}, 5000);
    worker->want(told.opened[2].document, 600, {0});
    // Time: into the draw, which tells nothing while under way and takes far longer.
    QTest::qWait(300);
    start = std::chrono::steady_clock::now();
    worker.reset();
    QVERIFY2(seconds_since(start) < 1, qPrintable(QString::number(seconds_since(start))));
    QCOMPARE(told.rendered_count(), std::size_t{0});
  }

  // MuPDF's memory has a ceiling: an image that decodes to 400 MB fails as
  // a page under a 16 MiB budget, and the renderer goes on working.
  void anImageBeyondTheMemoryBudgetFailsItsPage() {
    TempDir dir;
    write_file(dir / "image.pdf", tarnlow::testing::huge_image_pdf(20000));
    write_file(dir / "one.pdf", tarnlow::testing::many_pages_pdf(1));
    tarnlow::ui::PdfRenderer renderer(std::size_t{16} << 20);
    QVERIFY_THROWS_EXCEPTION(tarnlow::ui::PdfError,
                             renderer.render_pages((dir / "image.pdf").string(), 300));
    QCOMPARE(renderer.render_pages((dir / "one.pdf").string(), 300).size(), std::size_t{1});
    // Within the usual budget the same image is drawn: it was the budget.
    tarnlow::ui::PdfRenderer usual;
    QCOMPARE(usual.render_pages((dir / "image.pdf").string(), 300).size(), std::size_t{1});
  }
};

QTEST_MAIN(PdfPreviewTest)
#include "pdf_preview_test.moc"
