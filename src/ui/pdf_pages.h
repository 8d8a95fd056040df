// Report pages rasterised with MuPDF, for the Reports tab's preview.
#pragma once

#include <QPixmap>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnlow::ui {

// Why a document could not be opened or a page not rendered; what() is
// MuPDF's own message.
class PdfError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One MuPDF context, made with a lock table so that a thread of its own can
// clone it, and with MuPDF's messages going to our log at DEBUG instead of
// standard error. A renderer is used by one thread at a time.
class PdfRenderer {
 public:
  PdfRenderer();  // throws PdfError when MuPDF cannot start
  ~PdfRenderer();
  PdfRenderer(const PdfRenderer&) = delete;
  PdfRenderer& operator=(const PdfRenderer&) = delete;

  // Every page of the PDF at path (UTF-8), each scaled on both axes so that
  // it is page_width pixels wide, as opaque RGB images. A document without
  // pages gives none. Throws PdfError.
  std::vector<QPixmap> render_pages(const std::string& path, int page_width);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarnlow::ui
