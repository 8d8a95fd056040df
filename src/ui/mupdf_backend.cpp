// MuPDF behind the PdfBackend boundary, built as a module of its own.
#include <QImage>
#include <QtGlobal>

#include <array>
#include <memory>
#include <mutex>
#include <new>

extern "C" {
#include <mupdf/fitz.h>
// MuPDF's PDF handler; its header does not declare it.
extern fz_document_handler pdf_document_handler;
}

#include "ui/pdf_backend.h"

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

// The context's message callbacks carry the sink as their user pointer.
struct Sink {
  PdfMessageSink pass;
};

void pass_message(void* user, const char* message) { static_cast<Sink*>(user)->pass(message); }

class MupdfBackend final : public PdfBackend {
 public:
  MupdfBackend(std::unique_ptr<Locks> locks, std::unique_ptr<Sink> sink)
      : locks_(std::move(locks)), sink_(std::move(sink)) {}
  ~MupdfBackend() override { fz_drop_context(ctx_); }
  MupdfBackend(const MupdfBackend&) = delete;
  MupdfBackend& operator=(const MupdfBackend&) = delete;

  // Makes the context; false, with error set, when MuPDF cannot start.
  bool start(std::string& error);
  bool render_pages(const std::string& path, int page_width, std::vector<QPixmap>& pages,
                    std::string& error) override;

 private:
  std::unique_ptr<Locks> locks_;  // the context's lock table points here
  std::unique_ptr<Sink> sink_;    // and its message callbacks here
  fz_context* ctx_ = nullptr;
};

// One context, made with a lock table so that a thread of its own can clone
// it, and with MuPDF's messages going to the sink instead of standard error.
bool MupdfBackend::start(std::string& error) {
  fz_locks_context lock_table{locks_.get(), &Locks::lock, &Locks::unlock};
  ctx_ = fz_new_context(nullptr, &lock_table, FZ_STORE_DEFAULT);
  if (ctx_ == nullptr) {
    error = "cannot create the MuPDF context";
    return false;
  }
  fz_set_error_callback(ctx_, &pass_message, sink_.get());
  fz_set_warning_callback(ctx_, &pass_message, sink_.get());
  bool registered = true;
  // PDF only: a file in the report folder that is something else is an
  // error, not a reason to run an EPUB, HTML or image reader over it.
  fz_try(ctx_) { fz_register_document_handler(ctx_, &pdf_document_handler); }
  fz_catch(ctx_) { registered = false; }
  if (!registered) error = fz_caught_message(ctx_);
  return registered;
}

bool MupdfBackend::render_pages(const std::string& path, int page_width,
                                std::vector<QPixmap>& pages, std::string& error) {
  fz_context* ctx = ctx_;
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
  if (failed) {
    error = fz_caught_message(ctx);
    return false;
  }
  pages.clear();
  pages.reserve(images.size());
  for (QImage& image : images) pages.push_back(QPixmap::fromImage(std::move(image)));
  return true;
}

}  // namespace
}  // namespace tarnlow::ui

extern "C" Q_DECL_EXPORT tarnlow::ui::PdfBackend* tarnlow_new_pdf_backend(
    tarnlow::ui::PdfMessageSink sink, std::string* error) {
  using tarnlow::ui::MupdfBackend;
  try {
    auto backend = std::make_unique<MupdfBackend>(std::make_unique<tarnlow::ui::Locks>(),
                                                  std::make_unique<tarnlow::ui::Sink>(sink));
    if (!backend->start(*error)) return nullptr;
    return backend.release();
  } catch (const std::bad_alloc&) {
    *error = "out of memory";
    return nullptr;
  }
}
