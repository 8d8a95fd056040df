#include "ui/pdf_pages.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QStringList>

#include "settings/log.h"
#include "ui/pdf_backend.h"

namespace tarnlow::ui {
namespace {

void log_message(const char* message) { log::root().debug("MuPDF: {}", message); }

// The module's factory, loaded once and kept for the life of the process;
// or why it could not be.
struct Module {
  PdfBackendFactory factory = nullptr;
  std::string error;
};

Module load_module() {
  const QString program_dir = QCoreApplication::applicationDirPath();
  const QString name = QStringLiteral(TARNLOW_PDF_MODULE_NAME);
  const QStringList places = {
      program_dir + QLatin1Char('/') + name,
      program_dir + QStringLiteral("/../lib/tarnlow/") + name,
      QStringLiteral(TARNLOW_PDF_MODULE_BUILT),
  };
  Module module;
  QStringList failures;
  for (const QString& place : places) {
    if (!QFileInfo::exists(place)) {
      failures << place + QStringLiteral(": not found");
      continue;
    }
    QLibrary library(place);
    if (!library.load()) {
      failures << library.errorString();
      continue;
    }
    module.factory = reinterpret_cast<PdfBackendFactory>(library.resolve(kPdfBackendFactory));
    if (module.factory != nullptr) return module;
    failures << library.errorString();
    library.unload();
  }
  module.error = "cannot load the PDF module: " + failures.join(QStringLiteral("; ")).toStdString();
  return module;
}

}  // namespace

PdfRenderer::PdfRenderer() {
  static const Module module = load_module();
  if (module.factory == nullptr) throw PdfError(module.error);
  std::string error;
  backend_.reset(module.factory(&log_message, &error));
  if (!backend_) throw PdfError(error);
}

PdfRenderer::~PdfRenderer() = default;

std::vector<QPixmap> PdfRenderer::render_pages(const std::string& path, int page_width) {
  std::vector<QPixmap> pages;
  std::string error;
  if (!backend_->render_pages(path, page_width, pages, error)) throw PdfError(error);
  return pages;
}

}  // namespace tarnlow::ui
