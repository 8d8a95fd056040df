#include "ui/pdf_preview_worker.h"

namespace tarnlow::ui {

// Shared by the owner and both threads, so that a thread left to end alone
// still owns what it uses.
struct PdfPreviewWorker::State {
  Callbacks callbacks;
  std::chrono::milliseconds page_time;
  Mutex mutex;
  std::condition_variable_any changed;
  std::uint64_t document ABSL_GUARDED_BY(mutex) = 0;                    // the newest asked for
  std::optional<std::filesystem::path> to_open ABSL_GUARDED_BY(mutex);  // not yet opened
  int page_width ABSL_GUARDED_BY(mutex) = 0;
  std::deque<int> pages ABSL_GUARDED_BY(mutex);
  // The draw under way, which a cancel or the watchdog stops.
  PdfDocument* drawing ABSL_GUARDED_BY(mutex) = nullptr;
  int drawing_width ABSL_GUARDED_BY(mutex) = 0;
  std::optional<std::chrono::steady_clock::time_point> deadline ABSL_GUARDED_BY(mutex);
  void cancel_drawing() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) {
    if (drawing != nullptr) drawing->cancel();
  }
};

PdfPreviewWorker::PdfPreviewWorker(Callbacks callbacks, std::chrono::milliseconds page_time)
    : state_(std::make_shared<State>()) {
  state_->callbacks = std::move(callbacks);
  state_->page_time = page_time;
  worker_.start([state = state_](std::stop_token stop) {
    // Going stops the draw under way.
    const std::stop_callback going(stop, [&state] {
      const MutexLock lock(state->mutex);
      state->cancel_drawing();
    });
    run(state, stop);
  });
  watchdog_.start([state = state_](std::stop_token stop) { watch(state, stop); });
}

PdfPreviewWorker::~PdfPreviewWorker() = default;

std::uint64_t PdfPreviewWorker::open(const std::filesystem::path& path) {
  std::uint64_t number;
  {
    const MutexLock lock(state_->mutex);
    number = ++state_->document;
    state_->to_open = path;
    state_->pages.clear();
    state_->cancel_drawing();
  }
  state_->changed.notify_all();
  return number;
}

void PdfPreviewWorker::want(std::uint64_t document, int page_width, std::vector<int> pages) {
  {
    const MutexLock lock(state_->mutex);
    if (document != state_->document) return;
    state_->page_width = page_width;
    state_->pages.assign(pages.begin(), pages.end());
    if (state_->drawing_width != page_width) state_->cancel_drawing();
  }
  state_->changed.notify_all();
}

void PdfPreviewWorker::run(const std::shared_ptr<State>& state, const std::stop_token& stop) {
  std::unique_ptr<PdfRenderer> renderer;
  std::unique_ptr<PdfDocument> document;
  std::vector<PdfPageSize> sizes;
  std::uint64_t opened = 0;
  UniqueLock lock(state->mutex);
  for (;;) {
    state->changed.wait(lock, stop, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(state->mutex) {
      return state->to_open || !state->pages.empty();
    });
    if (stop.stop_requested()) return;
    if (state->to_open) {
      const std::filesystem::path path = *state->to_open;
      const std::uint64_t number = state->document;
      state->to_open.reset();
      lock.unlock();
      document.reset();
      Opened result;
      result.document = number;
      try {
        if (!renderer) renderer = std::make_unique<PdfRenderer>();
        document = renderer->open(path.string());
        result.page_count = document->page_count();
        const int shown = std::min(result.page_count, kMaxPages);
        for (int i = 0; i < shown; ++i) {
          PdfPageSize size;
          std::string error;
          if (!document->page_size(i, size, error)) throw PdfError(error);
          result.sizes.push_back(size);
          // A newer document asked for: this one's sizes are of no use.
          const MutexLock check(state->mutex);
          if (stop.stop_requested() || state->document != number) break;
        }
      } catch (const PdfError& error) {
        document.reset();
        result.error = error.what();
      }
      sizes = result.sizes;
      opened = number;
      state->callbacks.opened(std::move(result));
      lock.lock();
      continue;
    }
    const int index = state->pages.front();
    state->pages.pop_front();
    if (!document || state->document != opened || index < 0 ||
        index >= static_cast<int>(sizes.size())) {
      continue;
    }
    const int width = state->page_width;
    const PageFit fit = fit_page(sizes[static_cast<std::size_t>(index)], width);
    Rendered result;
    result.document = opened;
    result.index = index;
    result.page_width = width;
    if (fit.too_large) {
      result.error = "too large";
    } else {
      document->resume();
      state->drawing = document.get();
      state->drawing_width = width;
      state->deadline = std::chrono::steady_clock::now() + state->page_time;
      lock.unlock();
      state->changed.notify_all();  // the watchdog starts its wait
      try {
        result.image = render_page(*document, index, fit);
      } catch (const PdfError& error) {
        result.error = error.what();
      }
      lock.lock();
      const bool timed_out = !state->deadline;
      state->drawing = nullptr;
      state->drawing_width = 0;
      state->deadline.reset();
      // A draw stopped for a newer request is not news; one stopped for its
      // time is a failed page.
      if (result.image.isNull() && !timed_out &&
          (stop.stop_requested() || state->document != opened || state->page_width != width)) {
        continue;
      }
      if (timed_out && result.image.isNull()) result.error = "took too long to draw";
    }
    lock.unlock();
    state->callbacks.rendered(std::move(result));
    lock.lock();
  }
}

// Stops a draw that runs past its time: MuPDF looks at the cookie between
// drawing operations, so even a page built to take minutes ends here.
void PdfPreviewWorker::watch(const std::shared_ptr<State>& state, const std::stop_token& stop) {
  UniqueLock lock(state->mutex);
  for (;;) {
    if (stop.stop_requested()) return;
    if (!state->deadline) {
      state->changed.wait(lock, stop, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(state->mutex) {
        return state->deadline.has_value();
      });
      continue;
    }
    const auto deadline = *state->deadline;
    // False with no stop: the deadline passed unchanged.
    if (!state->changed.wait_until(lock, stop, deadline,
                                   [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(state->mutex) {
                                     return state->deadline != deadline;
                                   }) &&
        !stop.stop_requested()) {
      state->deadline.reset();  // tells the worker why the draw stopped
      state->cancel_drawing();
    }
  }
}

}  // namespace tarnlow::ui
