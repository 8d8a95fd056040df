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
  // Each page is drawn straight into its image's memory, which MuPDF sees
  // as blue-green-red-alpha cleared to opaque white: the same bytes as an
  // opaque 32-bit image, so nothing is copied or converted afterwards. The
  // images live outside MuPDF's error frames, which unwind with longjmp.
  std::vector<QImage> images;
  fz_document* doc = nullptr;
  fz_page* page = nullptr;
  fz_pixmap* pix = nullptr;
  fz_device* dev = nullptr;
  bool failed = false;
  fz_var(doc);
  fz_var(page);
  fz_var(pix);
  fz_var(dev);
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
      const fz_matrix ctm = fz_scale(scale, scale);
      const fz_irect box = fz_round_rect(fz_transform_rect(bounds, ctm));
      bool allocated = false;
      try {
        images.emplace_back(box.x1 - box.x0, box.y1 - box.y0, QImage::Format_RGB32);
        allocated = !images.back().isNull();
      } catch (const std::bad_alloc&) {
      }
      if (!allocated) fz_throw(ctx, FZ_ERROR_GENERIC, "out of memory for page %d", i + 1);
      pix = fz_new_pixmap_with_bbox_and_data(ctx, fz_device_bgr(ctx), box, nullptr, 1,
                                             images.back().bits());
      fz_clear_pixmap_with_value(ctx, pix, 255);
      dev = fz_new_draw_device(ctx, ctm, pix);
      fz_run_page(ctx, page, dev, fz_identity, nullptr);
      fz_close_device(ctx, dev);
      fz_drop_device(ctx, dev);
      dev = nullptr;
      fz_drop_pixmap(ctx, pix);
      pix = nullptr;
      fz_drop_page(ctx, page);
      page = nullptr;
    }
  }
  fz_always(ctx) {
    fz_drop_device(ctx, dev);
    fz_drop_pixmap(ctx, pix);
    fz_drop_page(ctx, page);
    fz_drop_document(ctx, doc);
  }
  fz_catch(ctx) { failed = true; }
  if (failed) throw PdfError(fz_caught_message(ctx));
  std::vector<QPixmap> pages;
  pages.reserve(images.size());
  for (QImage& image : images) pages.push_back(QPixmap::fromImage(std::move(image)));
  return pages;
}

}  // namespace tarnlow::ui
