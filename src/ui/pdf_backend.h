// The boundary between the window and the module that holds MuPDF. The
// module is loaded at the first preview, so that the program starts, and
// monitors cards, without MuPDF's code, fonts and libraries in memory.
// Both sides are built together, with the same compiler and Qt; no
// exception crosses the boundary.
#pragma once

#include <QImage>

#include <cstddef>
#include <memory>
#include <string>

namespace tarnlow::ui {

// A page's size in points, as its box says.
struct PdfPageSize {
  double width = 0;
  double height = 0;
  bool operator==(const PdfPageSize&) const = default;
};

// One open PDF. Used by one thread at a time; cancel() from any thread.
class PdfDocument {
 public:
  virtual ~PdfDocument() = default;
  virtual int page_count() const = 0;
  // The page's size; false, with error set, when it cannot be read.
  virtual bool page_size(int index, PdfPageSize& size, std::string& error) = 0;
  // Draws the page scaled by scale on both axes into image, which the
  // caller made the page's size at that scale (Format_RGB32, rounded
  // outward). false, with error set, on failure; a cancelled draw is a
  // failure too.
  virtual bool render_page(int index, double scale, QImage& image, std::string& error) = 0;
  // Stops the draw under way as soon as MuPDF looks (it checks between
  // drawing operations), and every later one until resume().
  virtual void cancel() = 0;
  virtual void resume() = 0;
};

class PdfBackend {
 public:
  virtual ~PdfBackend() = default;
  // The PDF at path (UTF-8). Only a regular file is opened, and its
  // opening never waits on it (a pipe or a device under a report's name is
  // refused). Null, with error set, on failure.
  virtual std::unique_ptr<PdfDocument> open(const std::string& path, std::string& error) = 0;
};

// Where the library's own messages go (its warnings and errors as it meets
// them); the failures themselves come back from the calls.
using PdfMessageSink = void (*)(const char* message);

// The module's one entry point: a new backend whose MuPDF allocates at most
// memory_limit bytes (beyond it a draw fails as out of memory), or null with
// *error set.
using PdfBackendFactory = PdfBackend* (*)(PdfMessageSink sink, std::size_t memory_limit,
                                          std::string* error);
inline constexpr const char* kPdfBackendFactory = "tarnlow_new_pdf_backend_2";

}  // namespace tarnlow::ui
