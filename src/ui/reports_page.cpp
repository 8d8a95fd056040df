// The Reports page: the transfer reports in the report folder, and the
// selected report's pages in a scrolling preview.
#include <QApplication>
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

#include "engine/transfer_report.h"
#include "settings/log.h"
#include "ui/report_list.h"
#include "ui/tarnlow_gui.h"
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
      const int steps = wheel_steps(static_cast<QWheelEvent*>(event)->angleDelta().y());
      QScrollBar* bar = canvas_->verticalScrollBar();
      bar->setValue(bar->value() + steps * TarnlowGUI::kPreviewScrollStep);
    }
    return false;
  }

 private:
  QGraphicsView* canvas_;
};

}  // namespace

// The page is made, and its list read, when its tab is first shown. Until
// then there is nothing to refresh or preview.
void TarnlowGUI::setup_reports() {
  auto* page = new QVBoxLayout(tab_reports);
  page->setContentsMargins(5, 5, 5, 5);
  build_when_shown(tab_reports, [this, page] { build_reports_page(page); });
}

void TarnlowGUI::build_reports_page(QVBoxLayout* page) {
  auto* split = new QSplitter(Qt::Horizontal, tab_reports);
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
  connect(_resize_job, &QTimer::timeout, this, &TarnlowGUI::render_pdf_preview);
  qApp->installEventFilter(new PreviewWheel(preview_canvas, this));

  connect(btn_refresh_reports, &QPushButton::clicked, this, &TarnlowGUI::refresh_reports);
  connect(btn_open_report, &QPushButton::clicked, this, &TarnlowGUI::open_selected_report);
  connect(btn_open_report_dir, &QPushButton::clicked, this, &TarnlowGUI::open_report_dir);
  connect(report_tree, &QTreeWidget::itemSelectionChanged, this, &TarnlowGUI::on_report_selected);
  report_tree->viewport()->installEventFilter(this);
  refresh_reports();
}

void TarnlowGUI::refresh_reports() {
  assert_ui_thread();
  if (report_tree == nullptr) return;  // read when the page is first shown
  report_tree->clear();
  const std::vector<ReportListing> reports = list_reports(engine::report_directory(settings_));
  QList<QTreeWidgetItem*> rows;
  rows.reserve(static_cast<qsizetype>(reports.size()));
  for (const ReportListing& report : reports) {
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

std::optional<std::filesystem::path> TarnlowGUI::selected_report() const {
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

void TarnlowGUI::on_report_selected() {
  assert_ui_thread();
  const std::optional<std::filesystem::path> path = selected_report();
  std::error_code error;
  if (!path || !std::filesystem::exists(*path, error)) return;
  current_report_path = *path;
  render_pdf_preview();
}

void TarnlowGUI::on_viewer_resize() {
  assert_ui_thread();
  if (current_report_path) _resize_job->start();  // a pending one starts over
}

void TarnlowGUI::render_pdf_preview() {
  assert_ui_thread();
  if (preview_canvas == nullptr || !current_report_path) return;
  _resize_job->stop();
  int width = preview_canvas->viewport()->width();
  if (width < 100) width = 600;  // not laid out yet
  try {
    if (!pdf_renderer_) pdf_renderer_ = std::make_unique<PdfRenderer>();
    std::vector<QPixmap> pages =
        pdf_renderer_->render_pages(current_report_path->string(), width - 2 * kPagePadding);
    if (pages.empty()) return;  // nothing to show: the preview stays as it is
    show_report_pages(std::move(pages), width);
  } catch (const PdfError& error) {
    show_preview_error(error.what());
  }
}

void TarnlowGUI::show_report_pages(std::vector<QPixmap> pages, int canvas_width) {
  preview_scene->clear();
  report_images = std::move(pages);
  int y = kTopMargin;
  for (const QPixmap& image : report_images) {
    const int w = image.width();
    const int h = image.height();
    const int x = static_cast<int>(std::floor((canvas_width - w) / 2.0));
    preview_scene->addRect(x + kShadowOffset, y + kShadowOffset, w, h, Qt::NoPen,
                           QColor(0x1a, 0x1a, 0x1a));
    preview_scene->addRect(x, y, w, h, QPen(QColor(0xcc, 0xcc, 0xcc)), Qt::white);
    preview_scene->addPixmap(image)->setPos(x, y);
    y += h + kPageGap;
  }
  preview_scene->setSceneRect(0, 0, canvas_width, y + kTopMargin);
}

void TarnlowGUI::show_preview_error(const std::string& error) {
  log::root().error("Failed to render PDF preview: {}", error);
  preview_scene->clear();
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

void TarnlowGUI::open_selected_report() {
  assert_ui_thread();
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

}  // namespace tarnlow::ui
