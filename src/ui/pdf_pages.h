// Report pages rasterised with MuPDF, for the Reports tab's preview.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QSize>

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/pdf_backend.h"

namespace tarnlow::ui {

// Why a document could not be opened or a page not rendered (MuPDF's own
// message), or why MuPDF could not be loaded.
class PdfError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What MuPDF may allocate for one renderer: enough for any sane page, far
// less than a hostile one asks for.
inline constexpr std::size_t kPdfMemoryLimit = std::size_t{256} << 20;

// MuPDF lives in a module of its own ("tarnlow_pdf.so"), loaded by the first
// renderer made: beside the program, in ../lib/tarnlow for an installed
// program, or where the build put it. Its messages go to our log at DEBUG.
// A renderer is used by one thread at a time.
class PdfRenderer {
 public:
  // Throws PdfError when the module or MuPDF cannot start.
  explicit PdfRenderer(std::size_t memory_limit = kPdfMemoryLimit);
  ~PdfRenderer();
  PdfRenderer(const PdfRenderer&) = delete;
  PdfRenderer& operator=(const PdfRenderer&) = delete;

  // The PDF at path (UTF-8), when it is a regular file; throws PdfError.
  std::unique_ptr<PdfDocument> open(const std::string& path);

  // Every page of the PDF at path, each scaled on both axes so that it is
  // page_width pixels wide (within the bounds of fit_page()), as opaque
  // images. A document without pages gives none. Throws PdfError.
  std::vector<QPixmap> render_pages(const std::string& path, int page_width);

 private:
  std::unique_ptr<PdfBackend> backend_;
};

// A page's image bounds: no page is drawn larger than this, whatever its
// box says.
inline constexpr double kMaxPagePixels = 8.0 * 1024 * 1024;
inline constexpr int kMaxPageSide = 16384;

// How a page is shown page_width pixels wide: its scale and image size,
// scaled down where the image would pass the bounds. too_large when even
// that leaves under a quarter of the width (or the box is empty): the page
// is then not drawn; size is the box shown in its place.
struct PageFit {
  double scale = 0;
  QSize size;
  bool too_large = false;
};
PageFit fit_page(PdfPageSize page, int page_width);

// The page drawn as fit says (not too_large); throws PdfError.
QImage render_page(PdfDocument& document, int index, const PageFit& fit);

}  // namespace tarnlow::ui
