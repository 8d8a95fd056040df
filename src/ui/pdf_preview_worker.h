// The preview's renderer on a thread of its own: the user-interface thread
// asks for a document and for pages, and is told of them through callbacks
// that run on the worker (post them on). Nothing here touches a widget.
//
// Only one document is open; opening another, or asking for another page
// width, stops the draw under way at once (MuPDF's cookie). A page's draw is
// also stopped after kPageTime: a page that takes longer is reported as
// failed. MuPDF's memory is bounded by its renderer; a page's image by
// fit_page().
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "platform/background_thread.h"
#include "ui/pdf_pages.h"

namespace tarnlow::ui {

class PdfPreviewWorker {
 public:
  static constexpr std::chrono::seconds kPageTime{10};
  // A longer document shows its first pages only.
  static constexpr int kMaxPages = 500;

  struct Opened {
    std::uint64_t document = 0;
    std::vector<PdfPageSize> sizes;  // the first kMaxPages pages
    int page_count = 0;              // all of them
    std::string error;               // set when the document did not open
  };
  struct Rendered {
    std::uint64_t document = 0;
    int index = 0;
    int page_width = 0;
    QImage image;       // null when the page failed
    std::string error;  // why it failed
  };
  struct Callbacks {
    std::function<void(Opened)> opened;
    std::function<void(Rendered)> rendered;
  };

  // Starts the thread; MuPDF is loaded at the first open.
  explicit PdfPreviewWorker(Callbacks callbacks, std::chrono::milliseconds page_time = kPageTime);
  // Stops the draw under way and waits for the thread up to kCloseWait;
  // a thread still busy then (MuPDF opening a huge damaged file, which it
  // cannot be stopped in) is left to end alone, owning all it uses.
  ~PdfPreviewWorker();
  PdfPreviewWorker(const PdfPreviewWorker&) = delete;
  PdfPreviewWorker& operator=(const PdfPreviewWorker&) = delete;

  static constexpr std::chrono::milliseconds kCloseWait{1500};

  // Opens path in place of the document before; returns the number its
  // callbacks carry.
  std::uint64_t open(const std::filesystem::path& path);
  // The pages of document to draw page_width pixels wide, in this order,
  // in place of those asked for before. A change of width stops the draw
  // under way.
  void want(std::uint64_t document, int page_width, std::vector<int> pages);

 private:
  struct State;
  static void run(const std::shared_ptr<State>& state, const std::stop_token& stop);
  static void watch(const std::shared_ptr<State>& state, const std::stop_token& stop);
  std::shared_ptr<State> state_;
  // Last: stopped first. The worker may be stuck in MuPDF past its wait and
  // is then left to end alone, owning the state; the watchdog always ends.
  platform::BackgroundThread worker_{kCloseWait};
  platform::BackgroundThread watchdog_;
};

}  // namespace tarnlow::ui
