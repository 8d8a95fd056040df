/*
 * Loads the PDF module on first use and turns pages into images through it. A renderer gets its
 * backend from the module's factory, opens a document, reads each page's size, fits that size to
 * the wanted width and draws at the resulting scale. The backend reports failures as a false or
 * null result with a message, and the code here turns them into PdfError. Fitting is separate from
 * drawing, so a page's size on screen can be known before it is drawn.
 */
#include "ui/pdf_pages.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <new>

#include "log/log.h"
#include "ui/pdf_backend.h"

namespace tarnlow::ui {
namespace {

void log_message(const char* message) { log::root().debug("MuPDF: {}", message); }

// The module's factory, loaded once and kept for the life of the process;
// or why it could not be.
struct Module {
  PdfBackendFactory factory = nullptr;
  std::string error;
};

Module load_module() {
  const QString program_dir = QCoreApplication::applicationDirPath();
  const QString name = QStringLiteral(TARNLOW_PDF_MODULE_NAME);
  const QStringList places = {
      program_dir + QLatin1Char('/') + name,
      program_dir + QStringLiteral("/../lib/tarnlow/") + name,
      QStringLiteral(TARNLOW_PDF_MODULE_BUILT),
  };
  Module module;
  QStringList failures;
  for (const QString& place : places) {
    if (!QFileInfo::exists(place)) {
      failures << place + QStringLiteral(": not found");
      continue;
    }
    // Going out of scope does not unload a QLibrary, so the factory stays valid after the return.
    QLibrary library(place);
    if (!library.load()) {
      failures << library.errorString();
      continue;
    }
    module.factory = reinterpret_cast<PdfBackendFactory>(library.resolve(kPdfBackendFactory));
    if (module.factory != nullptr) return module;
    failures << library.errorString();
    library.unload();
  }
  module.error = "cannot load the PDF module: " + failures.join(QStringLiteral("; ")).toStdString();
  return module;
}

}  // namespace

PdfRenderer::PdfRenderer(std::size_t memory_limit) {
  // A failed load is kept too: later renderers throw the same error without searching again.
  static const Module module = load_module();
  if (module.factory == nullptr) throw PdfError(module.error);
  std::string error;
  backend_.reset(module.factory(&log_message, memory_limit, &error));
  if (!backend_) throw PdfError(error);
}

PdfRenderer::~PdfRenderer() = default;

// The document draws with the backend's MuPDF context, so it must be destroyed before this
// renderer.
std::unique_ptr<PdfDocument> PdfRenderer::open(const std::string& path) {
  std::string error;
  std::unique_ptr<PdfDocument> document = backend_->open(path, error);
  if (!document) throw PdfError(error);
  return document;
}

std::vector<QPixmap> PdfRenderer::render_pages(const std::string& path, int page_width) {
  const std::unique_ptr<PdfDocument> document = open(path);
  std::vector<QPixmap> pages;
  for (int i = 0; i < document->page_count(); ++i) {
    PdfPageSize size;
    std::string error;
    if (!document->page_size(i, size, error)) throw PdfError(error);
    const PageFit fit = fit_page(size, page_width);
    if (fit.too_large) throw PdfError("page " + std::to_string(i + 1) + " is too large");
    pages.push_back(QPixmap::fromImage(render_page(*document, i, fit)));
  }
  return pages;
}

PageFit fit_page(PdfPageSize page, int page_width) {
  PageFit fit;
  const int width = std::max(page_width, 1);
  // Written as a negation so that a NaN size is refused too.
  if (!(page.width > 0 && page.height > 0 && std::isfinite(page.width) &&
        std::isfinite(page.height))) {
    fit.too_large = true;
    fit.size = QSize(width, width);
    return fit;
  }
  const double wanted = width / page.width;
  // Within the pixel count and the longest side, rounded outward as MuPDF
  // rounds the box.
  const double scale =
      std::min({wanted, std::sqrt(kMaxPagePixels / (page.width * page.height)),
                (kMaxPageSide - 1) / page.width, (kMaxPageSide - 1) / page.height});
  // A page may shrink to a quarter of the wanted scale: with wanted 2, a limit of 0.6 still draws,
  // narrower than asked, but 0.4 is refused. The size then only holds a place: a 100 x 5000 page
  // at width 1000 gets 1000 x 1301.
  if (scale < wanted / 4) {
    fit.too_large = true;
    fit.size = QSize(width, static_cast<int>(std::min(width * 1.3, page.height * wanted)) + 1);
    return fit;
  }
  // Rounded outward as MuPDF rounds the box; a little less where that
  // passes the bounds.
  const auto size_at = [&page](double s) {
    // The small subtraction keeps floating-point error from adding a pixel when the product should
    // be whole.
    return QSize(static_cast<int>(std::ceil(page.width * s - 1e-4)),
                 static_cast<int>(std::ceil(page.height * s - 1e-4)));
  };
  fit.scale = scale;
  fit.size = size_at(scale);
  while (double{1} * fit.size.width() * fit.size.height() > kMaxPagePixels) {
    fit.scale *= 0.999;
    fit.size = size_at(fit.scale);
  }
  return fit;
}

QImage render_page(PdfDocument& document, int index, const PageFit& fit) {
  QImage image;
  try {
    image = QImage(fit.size, QImage::Format_RGB32);
  } catch (const std::bad_alloc&) {
  }
  // A failed allocation may show as a null image or an exception; both end here.
  if (image.isNull()) throw PdfError("out of memory for page " + std::to_string(index + 1));
  std::string error;
  if (!document.render_page(index, fit.scale, image, error)) throw PdfError(error);
  return image;
}

}  // namespace tarnlow::ui
