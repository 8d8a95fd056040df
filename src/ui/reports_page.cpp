// The Reports page: the transfer reports in the report folder, and the
// selected report's pages in a scrolling preview.
#include <QApplication>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "engine/report_folder.h"
#include "engine/report_list.h"
#include "log/log.h"
#include "platform/platform_utils.h"
#include "ui/reports_page.h"
#include "ui/wheel_steps.h"

namespace tarnlow::ui {
namespace {

constexpr int kPagePadding = 40;  // left and right of each page
constexpr int kPageGap = 30;
constexpr int kTopMargin = 20;
constexpr int kShadowOffset = 4;

// Every wheel turn in the application scrolls the preview as well, on top of
// what the widget under the pointer does. A turn is seen once, as it reaches
// its window, before Qt passes it from widget to parent.
class PreviewWheel : public QObject {
 public:
  PreviewWheel(QGraphicsView* canvas, QObject* owner) : QObject(owner), canvas_(canvas) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Wheel && watched->isWindowType()) {
      const auto* wheel = static_cast<QWheelEvent*>(event);
      QScrollBar* bar = canvas_->verticalScrollBar();
      bar->setValue(bar->value() + wheel_pixels(wheel->pixelDelta(), wheel->angleDelta(),
                                                ReportsPage::kPreviewScrollStep));
    }
    return false;
  }

 private:
  QGraphicsView* canvas_;
};

}  // namespace

ReportsPage::ReportsPage(settings::SettingsManager& settings, std::shared_ptr<UiPost> post,
                         QWidget* parent)
    : QWidget(parent),
      settings_(settings),
      post_(std::move(post)),
      open_(&platform::open_file_or_folder) {}

ReportsPage::~ReportsPage() {
  // The widgets go after this object: their last signals must not reach it.
  if (preview_canvas != nullptr) preview_canvas->verticalScrollBar()->disconnect(this);
  preview_worker_.reset();  // stops the draw under way
}

void ReportsPage::build() {
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(5, 5, 5, 5);
  auto* split = new QSplitter(Qt::Horizontal, this);
  split->setChildrenCollapsible(false);
  page->addWidget(split);

  // The list: toolbar, then the table.
  auto* list_pane = new QWidget(split);
  auto* list_column = new QVBoxLayout(list_pane);
  list_column->setContentsMargins(0, 0, 0, 0);
  list_column->setSpacing(0);
  auto* toolbar = new QHBoxLayout;
  toolbar->setContentsMargins(5, 5, 5, 5);
  toolbar->setSpacing(0);
  btn_refresh_reports = new QPushButton(QStringLiteral("Refresh List"), list_pane);
  btn_refresh_reports->setProperty("role", QStringLiteral("Action"));
  btn_open_report = new QPushButton(QStringLiteral("Open in System Viewer"), list_pane);
  btn_open_report_dir = new QPushButton(QStringLiteral("Open Reports Folder"), list_pane);
  toolbar->addWidget(btn_refresh_reports);
  toolbar->addSpacing(10);
  toolbar->addWidget(btn_open_report);
  toolbar->addSpacing(10);
  toolbar->addWidget(btn_open_report_dir);
  toolbar->addStretch(1);
  list_column->addLayout(toolbar);

  report_tree = new QTreeWidget(list_pane);
  report_tree->setObjectName(QStringLiteral("report_tree"));
  report_tree->setRootIsDecorated(false);
  report_tree->setUniformRowHeights(true);
  report_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
  report_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  report_tree->setHeaderLabels({"Date", "Device", "Filename"});
  report_tree->setColumnWidth(0, 100);
  report_tree->setColumnWidth(1, 120);
  report_tree->setColumnWidth(2, 250);
  report_tree->headerItem()->setTextAlignment(0, Qt::AlignCenter);
  auto* table_box = new QVBoxLayout;
  table_box->setContentsMargins(5, 5, 5, 5);
  table_box->addWidget(report_tree);
  list_column->addLayout(table_box, 1);

  // The preview: a dark canvas in its titled frame, both scroll bars shown
  // always, so that the canvas's width does not change with its content.
  auto* preview_group = new QGroupBox(QStringLiteral("Report Preview"), split);
  auto* preview_box = new QVBoxLayout(preview_group);
  preview_box->setContentsMargins(5, 5, 5, 5);
  preview_scene = new QGraphicsScene(preview_group);
  preview_canvas = new QGraphicsView(preview_scene, preview_group);
  preview_canvas->setObjectName(QStringLiteral("preview_canvas"));
  preview_canvas->setFrameShape(QFrame::NoFrame);
  preview_canvas->setFocusPolicy(Qt::NoFocus);
  preview_canvas->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  preview_canvas->setBackgroundBrush(QColor(0x33, 0x33, 0x33));
  preview_canvas->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  preview_canvas->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  preview_canvas->viewport()->installEventFilter(this);
  preview_box->addWidget(preview_canvas);

  split->addWidget(list_pane);
  split->addWidget(preview_group);
  // The preview takes twice the list's width; the splitter keeps that
  // share as the window grows (the list never below its toolbar).
  split->setStretchFactor(0, 1);
  split->setStretchFactor(1, 2);
  split->setSizes({1000, 2000});

  _resize_job = new QTimer(this);
  _resize_job->setSingleShot(true);
  _resize_job->setInterval(200);
  connect(_resize_job, &QTimer::timeout, this, &ReportsPage::render_pdf_preview);
  connect(preview_canvas->verticalScrollBar(), &QScrollBar::valueChanged, this,
          &ReportsPage::request_preview_pages);
  qApp->installEventFilter(new PreviewWheel(preview_canvas, this));

  connect(btn_refresh_reports, &QPushButton::clicked, this, &ReportsPage::refresh_reports);
  connect(btn_open_report, &QPushButton::clicked, this, &ReportsPage::open_selected_report);
  connect(btn_open_report_dir, &QPushButton::clicked, this, &ReportsPage::open_report_dir);
  connect(report_tree, &QTreeWidget::itemSelectionChanged, this, &ReportsPage::on_report_selected);
  report_tree->viewport()->installEventFilter(this);
  refresh_reports();
}

void ReportsPage::refresh_reports() {
  if (report_tree == nullptr) return;  // read when the page is first shown
  report_tree->clear();
  const std::vector<engine::ReportListing> reports =
      engine::list_reports(engine::report_directory(settings_));
  QList<QTreeWidgetItem*> rows;
  rows.reserve(static_cast<qsizetype>(reports.size()));
  for (const engine::ReportListing& report : reports) {
    auto* row = new QTreeWidgetItem({QString::fromStdString(report.date),
                                     QString::fromStdString(report.device),
                                     QString::fromStdString(report.filename)});
    row->setTextAlignment(0, Qt::AlignCenter);
    // The name's own bytes: a name that is not valid UTF-8 still opens.
    row->setData(2, Qt::UserRole, QByteArray::fromStdString(report.filename));
    rows.append(row);
  }
  report_tree->addTopLevelItems(rows);
}

std::optional<std::filesystem::path> ReportsPage::selected_report() const {
  if (report_tree == nullptr) return std::nullopt;
  for (int i = 0; i < report_tree->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = report_tree->topLevelItem(i);
    if (row->isSelected()) {
      return engine::report_directory(settings_) /
             row->data(2, Qt::UserRole).toByteArray().toStdString();
    }
  }
  return std::nullopt;
}

void ReportsPage::on_report_selected() {
  const std::optional<std::filesystem::path> path = selected_report();
  std::error_code error;
  if (!path || !std::filesystem::exists(*path, error)) return;
  current_report_path = *path;
  render_pdf_preview();
}

void ReportsPage::on_viewer_resize() {
  if (current_report_path) _resize_job->start();  // a pending one starts over
}

int ReportsPage::preview_canvas_width() const {
  const int width = preview_canvas->viewport()->width();
  return width < 100 ? 600 : width;  // not laid out yet
}

// A new selection opens its document on the worker; the same one again, or
// a new width, lays the pages out again and asks for those in view.
void ReportsPage::render_pdf_preview() {
  if (preview_canvas == nullptr || !current_report_path) return;
  _resize_job->stop();
  if (!preview_worker_) {
    const std::shared_ptr<UiPost> post = post_;
    PdfPreviewWorker::Callbacks callbacks;
    callbacks.opened = [post, this](PdfPreviewWorker::Opened opened) {
      (*post)([this, opened = std::move(opened)]() mutable { preview_opened(std::move(opened)); });
    };
    callbacks.rendered = [post, this](PdfPreviewWorker::Rendered page) {
      (*post)([this, page = std::move(page)]() mutable { preview_page_drawn(std::move(page)); });
    };
    preview_worker_ = std::make_unique<PdfPreviewWorker>(std::move(callbacks));
  }
  if (current_report_path != preview_asked_path_ || preview_shown_ == 0) {
    preview_asked_path_ = current_report_path;
    preview_asked_ = preview_worker_->open(*current_report_path);
    return;  // laid out when its pages' sizes arrive
  }
  if (preview_asked_ != preview_shown_) return;  // the newer one is on its way
  layout_preview_pages();
}

void ReportsPage::preview_opened(PdfPreviewWorker::Opened opened) {
  if (opened.document != preview_asked_) return;  // a newer one was asked for
  ++preview_documents_opened;
  if (!opened.error.empty()) {
    preview_shown_ = opened.document;
    preview_sizes_.clear();
    show_preview_error(opened.error);
    return;
  }
  // Nothing to show: the preview stays as it is.
  if (opened.sizes.empty()) {
    preview_asked_path_ = preview_shown_path_;
    if (preview_shown_path_) preview_asked_ = preview_worker_->open(*preview_shown_path_);
    return;
  }
  // The document shown, opened again (after one without pages): its
  // drawn pages stay.
  const bool same = preview_asked_path_ == preview_shown_path_ && opened.sizes == preview_sizes_;
  preview_shown_ = opened.document;
  preview_shown_path_ = preview_asked_path_;
  preview_sizes_ = std::move(opened.sizes);
  preview_page_count_ = opened.page_count;
  if (!same) report_images.assign(preview_sizes_.size(), QPixmap());
  layout_preview_pages();
  // Another document starts at its top, not where the last one was left.
  if (!same) preview_canvas->verticalScrollBar()->setValue(0);
}

void ReportsPage::layout_preview_pages() {
  const int canvas_width = preview_canvas_width();
  preview_page_width_ = canvas_width - 2 * kPagePadding;
  preview_scene->clear();
  preview_items_.clear();
  preview_boxes_.clear();
  int y = kTopMargin;
  for (std::size_t i = 0; i < preview_sizes_.size(); ++i) {
    const PageFit fit = fit_page(preview_sizes_[i], preview_page_width_);
    const int w = fit.size.width();
    const int h = fit.size.height();
    const int x = static_cast<int>(std::floor((canvas_width - w) / 2.0));
    preview_scene->addRect(x + kShadowOffset, y + kShadowOffset, w, h, Qt::NoPen,
                           QColor(0x1a, 0x1a, 0x1a));
    preview_scene->addRect(x, y, w, h, QPen(QColor(0xcc, 0xcc, 0xcc)), Qt::white);
    auto* item = preview_scene->addPixmap(QPixmap());
    item->setPos(x, y);
    item->setTransformationMode(Qt::SmoothTransformation);
    if (fit.too_large) {
      auto* text = preview_scene->addSimpleText(QStringLiteral("Page too large to preview"));
      text->setBrush(QColor(0x55, 0x55, 0x55));
      text->setPos(x + 20, y + 20);
      report_images[i] = QPixmap();
    } else if (!report_images[i].isNull()) {
      // Drawn at another width: shown scaled until it is drawn again.
      item->setPixmap(report_images[i]);
      item->setScale(static_cast<double>(w) / report_images[i].width());
    }
    preview_items_.push_back(item);
    preview_boxes_.emplace_back(x, y, w, h);
    y += h + kPageGap;
  }
  if (preview_page_count_ > static_cast<int>(preview_sizes_.size())) {
    auto* text = preview_scene->addSimpleText(
        QStringLiteral("The first %1 of %2 pages are shown; open the report in the system viewer "
                       "for the rest.")
            .arg(preview_sizes_.size())
            .arg(preview_page_count_));
    text->setBrush(QColor(0xdd, 0xdd, 0xdd));
    text->setPos(kPagePadding, y);
    y += static_cast<int>(text->boundingRect().height()) + kPageGap;
  }
  preview_scene->setSceneRect(0, 0, canvas_width, y + kTopMargin);
  request_preview_pages();
}

// The pages in view are asked for first, nearest the view's middle first,
// then those within a screen above and below it; images further away are
// let go, so a long document holds a few pages at a time.
void ReportsPage::request_preview_pages() {
  if (!preview_worker_ || preview_boxes_.empty() || preview_asked_ != preview_shown_) return;
  const int top = preview_canvas->verticalScrollBar()->value();
  const int height = std::max(preview_canvas->viewport()->height(), 100);
  const QRect view(0, top, 1, height);
  const QRect near = view.adjusted(0, -height, 0, height);
  const QRect kept = view.adjusted(0, -2 * height, 0, 2 * height);
  std::vector<std::pair<int, int>> wanted;  // (distance, page)
  const int middle = top + height / 2;
  for (std::size_t i = 0; i < preview_boxes_.size(); ++i) {
    const QRect& box = preview_boxes_[i];
    const bool rows = box.top() <= near.bottom() && box.bottom() >= near.top();
    if (!(box.top() <= kept.bottom() && box.bottom() >= kept.top())) {
      if (!report_images[i].isNull()) {
        report_images[i] = QPixmap();
        preview_items_[i]->setPixmap(QPixmap());
      }
      continue;
    }
    if (!rows || fit_page(preview_sizes_[i], preview_page_width_).too_large) continue;
    if (!report_images[i].isNull() && report_images[i].width() == box.width()) continue;
    const bool in_view = box.top() <= view.bottom() && box.bottom() >= view.top();
    const int distance = std::min(std::abs(box.top() - middle), std::abs(box.bottom() - middle));
    wanted.emplace_back(in_view ? distance : distance + 1'000'000, static_cast<int>(i));
  }
  std::sort(wanted.begin(), wanted.end());
  std::vector<int> pages;
  for (const auto& [distance, page] : wanted) pages.push_back(page);
  preview_worker_->want(preview_shown_, preview_page_width_, std::move(pages));
}

void ReportsPage::preview_page_drawn(PdfPreviewWorker::Rendered page) {
  if (page.document != preview_shown_ || page.page_width != preview_page_width_) return;
  const auto index = static_cast<std::size_t>(page.index);
  if (index >= preview_items_.size()) return;
  if (page.image.isNull()) {
    log::root().error("Failed to render PDF preview: page {}: {}", page.index + 1, page.error);
    auto* text = preview_scene->addSimpleText(
        QStringLiteral("Error loading preview: %1").arg(QString::fromStdString(page.error)));
    text->setBrush(Qt::red);
    text->setPos(preview_boxes_[index].topLeft() + QPoint(20, 20));
    return;
  }
  report_images[index] = QPixmap::fromImage(std::move(page.image));
  preview_items_[index]->setPixmap(report_images[index]);
  preview_items_[index]->setScale(1.0);
}

void ReportsPage::show_preview_error(const std::string& error) {
  log::root().error("Failed to render PDF preview: {}", error);
  preview_scene->clear();
  preview_items_.clear();
  preview_boxes_.clear();
  report_images.clear();
  auto* text = preview_scene->addSimpleText(
      QStringLiteral("Error loading preview: %1").arg(QString::fromStdString(error)));
  text->setBrush(Qt::red);
  text->setPos(20, 20);
  // A long message can be scrolled to its end.
  const QRectF box = text->boundingRect();
  preview_scene->setSceneRect(
      0, 0, std::max<qreal>(preview_canvas->viewport()->width(), box.width() + 40),
      box.height() + 40);
}

void ReportsPage::open_selected_report() {
  const std::optional<std::filesystem::path> path = selected_report();
  if (!path) return;
  std::error_code error;
  if (std::filesystem::exists(*path, error)) {
    open_(path->string());
  } else {
    QMessageBox::critical(this, QStringLiteral("Error"),
                          QStringLiteral("Could not find report file: %1")
                              .arg(QString::fromStdString(path->filename().string())));
  }
}

void ReportsPage::open_report_dir() { open_(engine::report_directory(settings_).string()); }

bool ReportsPage::eventFilter(QObject* watched, QEvent* event) {
  if (report_tree != nullptr && watched == report_tree->viewport() &&
      event->type() == QEvent::MouseButtonDblClick &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    // The press before it has selected the row under the pointer.
    open_selected_report();
    return true;
  }
  if (preview_canvas != nullptr && watched == preview_canvas->viewport()) {
    if (event->type() == QEvent::Resize) on_viewer_resize();
    // The application-wide wheel scrolls the preview; its own would again.
    if (event->type() == QEvent::Wheel) return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tarnlow::ui
