// Report pages rasterised with MuPDF, for the Reports tab's preview.
#pragma once

#include <QPixmap>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnlow::ui {

class PdfBackend;

// Why a document could not be opened or a page not rendered (MuPDF's own
// message), or why MuPDF could not be loaded.
class PdfError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// MuPDF lives in a module of its own ("tarnlow_pdf.so"), loaded by the first
// renderer made: beside the program, in ../lib/tarnlow for an installed
// program, or where the build put it. Its messages go to our log at DEBUG.
// A renderer is used by one thread at a time.
class PdfRenderer {
 public:
  PdfRenderer();  // throws PdfError when the module or MuPDF cannot start
  ~PdfRenderer();
  PdfRenderer(const PdfRenderer&) = delete;
  PdfRenderer& operator=(const PdfRenderer&) = delete;

  // Every page of the PDF at path (UTF-8), each scaled on both axes so that
  // it is page_width pixels wide, as opaque images. A document without
  // pages gives none. Throws PdfError.
  std::vector<QPixmap> render_pages(const std::string& path, int page_width);

 private:
  std::unique_ptr<PdfBackend> backend_;
};

}  // namespace tarnlow::ui
