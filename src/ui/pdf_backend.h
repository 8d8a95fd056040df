// The boundary between the window and the module that holds MuPDF. The
// module is loaded at the first preview, so that the program starts, and
// monitors cards, without MuPDF's code, fonts and libraries in memory.
// Both sides are built together, with the same compiler and Qt; no
// exception crosses the boundary.
#pragma once

#include <QPixmap>

#include <string>
#include <vector>

namespace tarnlow::ui {

class PdfBackend {
 public:
  virtual ~PdfBackend() = default;
  // Every page of the PDF at path (UTF-8), each scaled on both axes so that
  // it is page_width pixels wide, as opaque images, into pages. A document
  // without pages gives none. false, with error set, on failure.
  virtual bool render_pages(const std::string& path, int page_width, std::vector<QPixmap>& pages,
                            std::string& error) = 0;
};

// Where the library's own messages go (its warnings and errors as it meets
// them); the failures themselves come back from the calls.
using PdfMessageSink = void (*)(const char* message);

// The module's one entry point: a new backend, or null with *error set.
using PdfBackendFactory = PdfBackend* (*)(PdfMessageSink sink, std::string* error);
inline constexpr const char* kPdfBackendFactory = "tarnlow_new_pdf_backend";

}  // namespace tarnlow::ui
