#include "ui/pdf_pages.h"

#include <QImage>

#include <array>
#include <mutex>
#include <new>

extern "C" {
#include <mupdf/fitz.h>
}

#include "settings/log.h"

namespace tarnlow::ui {
namespace {

// MuPDF's lock table: one mutex per lock it names.
struct Locks {
  std::array<std::mutex, FZ_LOCK_MAX> mutexes;

  static void lock(void* user, int which) {
    static_cast<Locks*>(user)->mutexes[static_cast<std::size_t>(which)].lock();
  }
  static void unlock(void* user, int which) {
    static_cast<Locks*>(user)->mutexes[static_cast<std::size_t>(which)].unlock();
  }
};

void log_mupdf_message(void*, const char* message) { log::root().debug("MuPDF: {}", message); }

}  // namespace

struct PdfRenderer::Impl {
  Locks locks;
  fz_locks_context lock_table{&locks, &Locks::lock, &Locks::unlock};
  fz_context* ctx = nullptr;
};

PdfRenderer::PdfRenderer() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = fz_new_context(nullptr, &impl_->lock_table, FZ_STORE_DEFAULT);
  if (impl_->ctx == nullptr) throw PdfError("cannot create the MuPDF context");
  fz_set_error_callback(impl_->ctx, &log_mupdf_message, nullptr);
  fz_set_warning_callback(impl_->ctx, &log_mupdf_message, nullptr);
  bool registered = true;
  fz_try(impl_->ctx) { fz_register_document_handlers(impl_->ctx); }
  fz_catch(impl_->ctx) { registered = false; }
  if (!registered) {
    const std::string message = fz_caught_message(impl_->ctx);
    fz_drop_context(impl_->ctx);
    throw PdfError(message);
  }
}

PdfRenderer::~PdfRenderer() { fz_drop_context(impl_->ctx); }

std::vector<QPixmap> PdfRenderer::render_pages(const std::string& path, int page_width) {
  fz_context* ctx = impl_->ctx;
  std::vector<QPixmap> pages;
  fz_document* doc = nullptr;
  fz_page* page = nullptr;
  fz_pixmap* pix = nullptr;
  bool failed = false;
  fz_var(doc);
  fz_var(page);
  fz_var(pix);
  fz_var(failed);
  fz_try(ctx) {
    doc = fz_open_document(ctx, path.c_str());
    const int count = fz_count_pages(ctx, doc);
    for (int i = 0; i < count; ++i) {
      page = fz_load_page(ctx, doc, i);
      const fz_rect bounds = fz_bound_page(ctx, page);
      const float points = bounds.x1 - bounds.x0;
      if (!(points > 0)) fz_throw(ctx, FZ_ERROR_GENERIC, "page %d has no width", i + 1);
      const float scale = static_cast<float>(page_width) / points;
      pix = fz_new_pixmap_from_page(ctx, page, fz_scale(scale, scale), fz_device_rgb(ctx), 0);
      // MuPDF packs rows at w * 3 bytes; the copy owns its own memory before
      // the pixmap goes. No C++ exception may cross MuPDF's error frames.
      bool out_of_memory = false;
      try {
        const QImage image(pix->samples, pix->w, pix->h, static_cast<qsizetype>(pix->stride),
                           QImage::Format_RGB888);
        pages.push_back(QPixmap::fromImage(image));
      } catch (const std::bad_alloc&) {
        out_of_memory = true;
      }
      if (out_of_memory) fz_throw(ctx, FZ_ERROR_GENERIC, "out of memory for page %d", i + 1);
      fz_drop_pixmap(ctx, pix);
      pix = nullptr;
      fz_drop_page(ctx, page);
      page = nullptr;
    }
  }
  fz_always(ctx) {
    fz_drop_pixmap(ctx, pix);
    fz_drop_page(ctx, page);
    fz_drop_document(ctx, doc);
  }
  fz_catch(ctx) { failed = true; }
  if (failed) throw PdfError(fz_caught_message(ctx));
  return pages;
}

}  // namespace tarnlow::ui
