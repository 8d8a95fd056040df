// The Reports page: the transfer reports in the report folder, newest first,
// and the selected report's pages in a scrolling preview drawn on a worker.
//
// Runs on the user-interface thread; the preview's worker posts back
// through the window's guard.
#pragma once

#include <QPixmap>
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings/settings_manager.h"
#include "ui/pdf_pages.h"
#include "ui/pdf_preview_worker.h"
#include "ui/ui_post.h"

class QGraphicsPixmapItem;
class QGraphicsScene;
class QGraphicsView;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace tarnlow::ui {

class ReportsPage : public QWidget {
 public:
  // One wheel step of the preview, in pixels.
  static constexpr int kPreviewScrollStep = 40;

  // post: the window's guard, through which the preview's worker reaches
  // this page.
  ReportsPage(settings::SettingsManager& settings, std::shared_ptr<UiPost> post,
              QWidget* parent = nullptr);
  ~ReportsPage() override;

  // Makes the widgets and reads the list: the window calls it when the tab
  // is first shown. Until then there is nothing to refresh or preview.
  void build();

  void refresh_reports();
  void on_report_selected();
  // The canvas changed size: the preview is rendered again 200 ms after
  // the last of a burst of changes.
  void on_viewer_resize();
  void render_pdf_preview();
  void open_selected_report();
  void open_report_dir();
  // Test seam: what opens a file or folder in the system's application.
  void set_opener(std::function<void(const std::string&)> opener) { open_ = std::move(opener); }

  QPushButton* btn_refresh_reports = nullptr;
  QPushButton* btn_open_report = nullptr;
  QPushButton* btn_open_report_dir = nullptr;
  QTreeWidget* report_tree = nullptr;
  QGraphicsView* preview_canvas = nullptr;
  QGraphicsScene* preview_scene = nullptr;
  std::optional<std::filesystem::path> current_report_path;
  // The pages the preview shows, one for each page laid out; a page not
  // drawn (yet), or let go when far from the view, is a null pixmap.
  std::vector<QPixmap> report_images;
  int preview_documents_opened = 0;  // the documents the preview has laid out or failed
  QTimer* _resize_job = nullptr;     // the pending re-render

 protected:
  // The list's double click opens a report; the preview follows its canvas.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The preview: its canvas's width; a document opened (or not) by the
  // worker; its pages laid out at the canvas's width; the pages near the
  // view asked for; a page drawn; the red error text.
  int preview_canvas_width() const;
  void preview_opened(PdfPreviewWorker::Opened opened);
  void layout_preview_pages();
  void request_preview_pages();
  void preview_page_drawn(PdfPreviewWorker::Rendered page);
  void show_preview_error(const std::string& error);
  // The report list's first selected file, joined to the report folder, or
  // none when nothing is selected.
  std::optional<std::filesystem::path> selected_report() const;

  settings::SettingsManager& settings_;
  std::shared_ptr<UiPost> post_;
  std::function<void(const std::string&)> open_;
  // The preview's worker (made at the first preview); the documents asked
  // for last and shown (numbers and paths), the shown one's page sizes and
  // count; the page width laid out, each page's image item and box.
  std::unique_ptr<PdfPreviewWorker> preview_worker_;
  std::uint64_t preview_asked_ = 0;
  std::uint64_t preview_shown_ = 0;
  std::optional<std::filesystem::path> preview_asked_path_;
  std::optional<std::filesystem::path> preview_shown_path_;
  std::vector<PdfPageSize> preview_sizes_;
  int preview_page_count_ = 0;
  int preview_page_width_ = 0;
  std::vector<QGraphicsPixmapItem*> preview_items_;
  std::vector<QRect> preview_boxes_;
};

}  // namespace tarnlow::ui
