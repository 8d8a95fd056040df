// MuPDF behind the PdfBackend boundary, built as a module of its own.
#include <QImage>
#include <QtGlobal>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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

// MuPDF's allocations, counted against a limit: a hostile document runs out
// of its budget, not of the machine's memory. Each block carries its size
// in front of it.
struct Budget {
  std::size_t limit;
  std::atomic<std::size_t> used{0};

  static constexpr std::size_t kHeader = alignof(std::max_align_t);

  bool take(std::size_t size) {
    std::size_t now = used.load();
    do {
      if (size > limit || now > limit - size) return false;
    } while (!used.compare_exchange_weak(now, now + size));
    return true;
  }
  static void* allocate(void* user, std::size_t size) {
    auto* budget = static_cast<Budget*>(user);
    if (size > SIZE_MAX - kHeader || !budget->take(size)) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (block == nullptr) {
      budget->used -= size;
      return nullptr;
    }
    std::memcpy(block, &size, sizeof size);
    return block + kHeader;
  }
  static void release(void* user, void* data) {
    if (data == nullptr) return;
    auto* block = static_cast<unsigned char*>(data) - kHeader;
    std::size_t size;
    std::memcpy(&size, block, sizeof size);
    static_cast<Budget*>(user)->used -= size;
    std::free(block);
  }
  static void* reallocate(void* user, void* data, std::size_t size) {
    if (data == nullptr) return allocate(user, size);
    if (size == 0) {
      release(user, data);
      return nullptr;
    }
    auto* budget = static_cast<Budget*>(user);
    auto* block = static_cast<unsigned char*>(data) - kHeader;
    std::size_t old;
    std::memcpy(&old, block, sizeof old);
    if (size > old && (size > SIZE_MAX - kHeader || !budget->take(size - old))) return nullptr;
    auto* grown = static_cast<unsigned char*>(std::realloc(block, size + kHeader));
    if (grown == nullptr) {
      if (size > old) budget->used -= size - old;
      return nullptr;
    }
    if (size < old) budget->used -= old - size;
    std::memcpy(grown, &size, sizeof size);
    return grown + kHeader;
  }
};

// The file under a document: opened without waiting (a pipe's open would
// wait for a writer), and only when it is a regular file.
std::FILE* open_regular_file(const std::string& path, std::string& error) {
#ifdef _WIN32
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::u8path(path), ec)) {
    error = "not a regular file";
    return nullptr;
  }
  std::FILE* file = _wfopen(std::filesystem::u8path(path).c_str(), L"rb");
#else
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = "not a regular file";
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) ::close(fd);
#endif
  if (file == nullptr) error = std::strerror(errno);
  return file;
}

class MupdfDocument final : public PdfDocument {
 public:
  MupdfDocument(fz_context* ctx, std::FILE* file, fz_document* doc, int pages)
      : ctx_(ctx), file_(file), doc_(doc), pages_(pages) {}
  ~MupdfDocument() override {
    fz_drop_document(ctx_, doc_);
    std::fclose(file_);
  }
  MupdfDocument(const MupdfDocument&) = delete;
  MupdfDocument& operator=(const MupdfDocument&) = delete;

  int page_count() const override { return pages_; }
  bool page_size(int index, PdfPageSize& size, std::string& error) override;
  bool render_page(int index, double scale, QImage& image, std::string& error) override;
  void cancel() override {
    cancelled_ = true;
    cookie_.abort = 1;
  }
  void resume() override {
    cancelled_ = false;
    cookie_.abort = 0;
  }

 private:
  fz_context* ctx_;
  std::FILE* file_;
  fz_document* doc_;
  int pages_;
  // MuPDF reads abort while it draws; cancelled_ holds a cancel that came
  // between two draws.
  fz_cookie cookie_{};
  std::atomic<bool> cancelled_{false};
};

bool MupdfDocument::page_size(int index, PdfPageSize& size, std::string& error) {
  fz_context* ctx = ctx_;
  fz_page* page = nullptr;
  bool failed = false;
  fz_var(page);
  fz_var(failed);
  fz_try(ctx) {
    page = fz_load_page(ctx, doc_, index);
    const fz_rect bounds = fz_bound_page(ctx, page);
    size = {bounds.x1 - bounds.x0, bounds.y1 - bounds.y0};
  }
  fz_always(ctx) { fz_drop_page(ctx, page); }
  fz_catch(ctx) { failed = true; }
  if (failed) error = fz_caught_message(ctx);
  return !failed;
}

bool MupdfDocument::render_page(int index, double scale, QImage& image, std::string& error) {
  fz_context* ctx = ctx_;
  fz_page* page = nullptr;
  fz_pixmap* pix = nullptr;
  fz_device* dev = nullptr;
  bool failed = false;
  fz_var(page);
  fz_var(pix);
  fz_var(dev);
  fz_var(failed);
  cookie_.progress = 0;
  cookie_.errors = 0;
  if (cancelled_) {
    error = "cancelled";
    return false;
  }
  // The page is drawn straight into the image's memory, which MuPDF sees as
  // blue-green-red-alpha cleared to opaque white: the same bytes as an
  // opaque 32-bit image, so nothing is copied or converted afterwards.
  fz_try(ctx) {
    page = fz_load_page(ctx, doc_, index);
    const fz_rect bounds = fz_bound_page(ctx, page);
    const fz_matrix ctm = fz_scale(static_cast<float>(scale), static_cast<float>(scale));
    fz_irect box = fz_round_rect(fz_transform_rect(bounds, ctm));
    // The caller sized the image; the box follows it exactly.
    box.x1 = box.x0 + image.width();
    box.y1 = box.y0 + image.height();
    pix = fz_new_pixmap_with_bbox_and_data(ctx, fz_device_bgr(ctx), box, nullptr, 1, image.bits());
    fz_clear_pixmap_with_value(ctx, pix, 255);
    dev = fz_new_draw_device(ctx, ctm, pix);
    fz_run_page(ctx, page, dev, fz_identity, &cookie_);
    fz_close_device(ctx, dev);
  }
  fz_always(ctx) {
    fz_drop_device(ctx, dev);
    fz_drop_pixmap(ctx, pix);
    fz_drop_page(ctx, page);
  }
  fz_catch(ctx) { failed = true; }
  if (failed) {
    error = fz_caught_message(ctx);
  } else if (cookie_.abort != 0 || cancelled_) {
    failed = true;
    error = "cancelled";
  }
  return !failed;
}

class MupdfBackend final : public PdfBackend {
 public:
  MupdfBackend(std::unique_ptr<Locks> locks, std::unique_ptr<Sink> sink,
               std::unique_ptr<Budget> budget)
      : locks_(std::move(locks)), sink_(std::move(sink)), budget_(std::move(budget)) {}
  ~MupdfBackend() override { fz_drop_context(ctx_); }
  MupdfBackend(const MupdfBackend&) = delete;
  MupdfBackend& operator=(const MupdfBackend&) = delete;

  // Makes the context; false, with error set, when MuPDF cannot start.
  bool start(std::string& error);
  std::unique_ptr<PdfDocument> open(const std::string& path, std::string& error) override;

 private:
  std::unique_ptr<Locks> locks_;    // the context's lock table points here
  std::unique_ptr<Sink> sink_;      // its message callbacks here
  std::unique_ptr<Budget> budget_;  // and its allocator here
  fz_context* ctx_ = nullptr;
};

// One context, made with a lock table so that a thread of its own can clone
// it, with MuPDF's messages going to the sink instead of standard error, and
// its memory counted against the budget.
bool MupdfBackend::start(std::string& error) {
  fz_locks_context lock_table{locks_.get(), &Locks::lock, &Locks::unlock};
  fz_alloc_context allocator{budget_.get(), &Budget::allocate, &Budget::reallocate,
                             &Budget::release};
  ctx_ = fz_new_context(&allocator, &lock_table, budget_->limit / 4);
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

std::unique_ptr<PdfDocument> MupdfBackend::open(const std::string& path, std::string& error) {
  std::FILE* file = open_regular_file(path, error);
  if (file == nullptr) return nullptr;
  fz_context* ctx = ctx_;
  fz_stream* stream = nullptr;
  fz_document* doc = nullptr;
  int pages = 0;
  bool failed = false;
  fz_var(stream);
  fz_var(doc);
  fz_var(failed);
  fz_try(ctx) {
    stream = fz_open_file_ptr_no_close(ctx, file);
    doc = fz_open_document_with_stream(ctx, "application/pdf", stream);
    pages = fz_count_pages(ctx, doc);
  }
  fz_always(ctx) { fz_drop_stream(ctx, stream); }
  fz_catch(ctx) { failed = true; }
  if (failed) {
    error = fz_caught_message(ctx);
    fz_drop_document(ctx, doc);
    std::fclose(file);
    return nullptr;
  }
  try {
    return std::make_unique<MupdfDocument>(ctx, file, doc, pages);
  } catch (const std::bad_alloc&) {
    fz_drop_document(ctx, doc);
    std::fclose(file);
    error = "out of memory";
    return nullptr;
  }
}

}  // namespace
}  // namespace tarnlow::ui

extern "C" Q_DECL_EXPORT tarnlow::ui::PdfBackend* tarnlow_new_pdf_backend_2(
    tarnlow::ui::PdfMessageSink sink, std::size_t memory_limit, std::string* error) {
  using tarnlow::ui::MupdfBackend;
  try {
    auto budget = std::make_unique<tarnlow::ui::Budget>();
    budget->limit = memory_limit;
    auto backend = std::make_unique<MupdfBackend>(
        std::make_unique<tarnlow::ui::Locks>(),
        std::make_unique<tarnlow::ui::Sink>(tarnlow::ui::Sink{sink}), std::move(budget));
    if (!backend->start(*error)) return nullptr;
    return backend.release();
  } catch (const std::bad_alloc&) {
    *error = "out of memory";
    return nullptr;
  }
}
