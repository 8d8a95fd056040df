/*
 * Runs one update download on a background thread and passes on what it reports as Qt signals.
 * start() launches start_download() on thread_, which gives update::run_update_download() a
 * SignalReport for the news and a test for stopping. The object has to outlive that run, since
 * both the report and the test reach back into it.
 */
#include "ui/update_download.h"

namespace tarnlow::ui {
namespace {

// What the download tells, as the object's signals.
class SignalReport : public update::DownloadReport {
 public:
  explicit SignalReport(UpdateDownload* download) : download_(download) {}
  void status(const std::string& text) override {
    emit download_->status(QString::fromStdString(text));
  }
  void progress(int percent) override { emit download_->progress(percent); }
  void failed(const std::string& error) override {
    emit download_->failed(QString::fromStdString(error));
  }
  void extracted(const std::filesystem::path& bundle) override {
    emit download_->extracted(QString::fromStdString(bundle.string()));
  }
  void handed_over() override { emit download_->handed_over(); }

 private:
  UpdateDownload* download_;
};

}  // namespace

UpdateDownload::UpdateDownload(QString download_url, update::UpdateDownloadSetup setup,
                               std::shared_ptr<const std::atomic<bool>> cancelled, QObject* parent)
    : QObject(parent),
      download_url_(std::move(download_url)),
      setup_(std::move(setup)),
      cancelled_(std::move(cancelled)) {}

UpdateDownload::~UpdateDownload() = default;

void UpdateDownload::start() {
  thread_.start([this](std::stop_token stop) { start_download(stop); });
}

void UpdateDownload::start_download(const std::stop_token& stop) {
  SignalReport report(this);
  // Two ways to stop, one test: the flag shared with the caller, and the stop token of the thread.
  update::run_update_download(
      download_url_.toStdString(), setup_,
      [this, &stop] { return cancelled_->load() || stop.stop_requested(); }, report);
  // Sent after the run has returned, so it follows the signals sent from within it.
  emit ended();
}

}  // namespace tarnlow::ui
