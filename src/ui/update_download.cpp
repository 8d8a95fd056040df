#include "ui/update_download.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QUrl>

#include <optional>
#include <string_view>

#include "update/download_progress.h"
#include "update/handover.h"
#include "update/manifest.h"
#include "update/update_folder.h"

namespace tarnlow::ui {
namespace {

// A signature is 64 bytes; anything much larger is not one.
constexpr qint64 kMaxSignatureBytes = 4096;
// What the network may hold for us ahead of the file: the memory a
// download takes, whatever its size.
constexpr qint64 kReadAhead = 1 << 20;

QString text_of(const std::string& text) { return QString::fromStdString(text); }

std::string_view view_of(const QByteArray& bytes) {
  return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

}  // namespace

UpdateDownload::UpdateDownload(QString download_url, UpdateDownloadSetup setup,
                               std::shared_ptr<const std::atomic<bool>> cancelled)
    : download_url_(std::move(download_url)),
      setup_(std::move(setup)),
      cancelled_(std::move(cancelled)),
      network_(new QNetworkAccessManager(this)),
      chunk_(update::kDownloadChunk) {}

QThread* UpdateDownload::start_thread(UpdateDownload* download) {
  auto* thread = new QThread;
  download->moveToThread(thread);
  connect(thread, &QThread::started, download, &UpdateDownload::start_download);
  // Direct: the download's thread ends its own loop, and deletes the
  // download as it finishes.
  connect(download, &UpdateDownload::ended, thread, &QThread::quit, Qt::DirectConnection);
  connect(thread, &QThread::finished, download, &QObject::deleteLater, Qt::DirectConnection);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
  return thread;
}

void UpdateDownload::stop(QThread* thread) {
  // Leaving the thread's loop deletes the download, which aborts its
  // transfer; nothing more is sent.
  thread->quit();
  thread->wait();
  delete thread;
}

QNetworkRequest UpdateDownload::request_for(const QString& url) const {
  QNetworkRequest request{QUrl(url)};
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setTransferTimeout(setup_.timeout_ms);
  request.setHeader(QNetworkRequest::UserAgentHeader,
                    QStringLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64)"));
  // The bytes as published (they are signed), never a compressed form.
  request.setRawHeader("Accept-Encoding", "identity");
  if (setup_.request_setup) setup_.request_setup(request);
  return request;
}

void UpdateDownload::start_download() {
  if (!update::is_https_url(download_url_.toStdString())) {
    fail(QStringLiteral("the update's address is not an https address: %1").arg(download_url_));
    return;
  }
  std::filesystem::path folder = setup_.folder;
  if (folder.empty()) {
    std::string error;
    folder = update::private_update_folder(&error);
    if (folder.empty()) {
      fail(text_of(error));
      return;
    }
  }
  const std::filesystem::path file = folder / update::update_file_name(download_url_.toStdString());
  file_.setFileName(QString::fromStdString(file.string()));
  if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    fail(QStringLiteral("cannot write %1: %2").arg(file_.fileName(), file_.errorString()));
    return;
  }
  reply_ = network_->get(request_for(download_url_));
  reply_->setReadBufferSize(kReadAhead);
  connect(reply_, &QNetworkReply::readyRead, this, &UpdateDownload::read_chunks);
  connect(reply_, &QNetworkReply::finished, this, &UpdateDownload::download_finished);
}

bool UpdateDownload::check_response() {
  if (response_checked_) return true;
  response_checked_ = true;
  const int code = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (code >= 400) {
    fail(QStringLiteral("the server answered %1 %2 for %3")
             .arg(code)
             .arg(reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(),
                  reply_->url().toString()));
    return false;
  }
  std::optional<std::string_view> header;
  const QByteArray raw = reply_->rawHeader("Content-Length");
  if (reply_->hasRawHeader("Content-Length")) header = view_of(raw);
  const std::optional<std::uint64_t> total = update::content_length(header);
  if (!total) {
    fail(QStringLiteral("the server gave a size that is not a whole number: %1")
             .arg(QString::fromLatin1(raw)));
    return false;
  }
  total_ = *total;
  return true;
}

void UpdateDownload::read_chunks() {
  if (ended_ || !check_response()) return;
  while (reply_->bytesAvailable() > 0) {
    if (cancelled()) {
      end();  // the partial file stays
      return;
    }
    const qint64 got = reply_->read(chunk_.data(), static_cast<qint64>(chunk_.size()));
    if (got <= 0) break;
    if (file_.write(chunk_.data(), got) != got) {
      fail(QStringLiteral("cannot write %1: %2").arg(file_.fileName(), file_.errorString()));
      return;
    }
    downloaded_ += static_cast<std::uint64_t>(got);
    const update::DownloadProgress shown = update::download_progress(downloaded_, total_);
    emit status(text_of(shown.text));
    if (shown.percent >= 0) emit progress(shown.percent);
  }
}

void UpdateDownload::download_finished() {
  if (ended_) return;
  if (reply_->error() == QNetworkReply::NoError) read_chunks();  // anything left
  if (ended_) return;
  if (cancelled()) {
    end();
    return;
  }
  if (reply_->error() == QNetworkReply::OperationCanceledError) {
    fail(QStringLiteral("the update server did not answer within %1 s")
             .arg(setup_.timeout_ms / 1000.0));
    return;
  }
  if (!check_response()) return;  // an error status, in our words
  if (reply_->error() != QNetworkReply::NoError) {
    fail(reply_->errorString());
    return;
  }
  if (total_ > 0 && downloaded_ != total_) {
    fail(QStringLiteral("the download ended after %1 of %2 bytes").arg(downloaded_).arg(total_));
    return;
  }
  if (!file_.flush() || (file_.close(), file_.error() != QFileDevice::NoError)) {
    fail(QStringLiteral("cannot write %1: %2").arg(file_.fileName(), file_.errorString()));
    return;
  }
  if (cancelled()) {
    end();
    return;
  }
  fetch_signature();
}

void UpdateDownload::fetch_signature() {
  // Beside the file: its path followed by ".sig", the rest of the address
  // kept.
  QUrl address(download_url_);
  address.setPath(address.path(QUrl::FullyEncoded) + QStringLiteral(".sig"), QUrl::StrictMode);
  QNetworkReply* reply = network_->get(request_for(address.toString(QUrl::FullyEncoded)));
  connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
    if (received > kMaxSignatureBytes) reply->abort();
  });
  connect(reply, &QNetworkReply::finished, this, [this, reply] { signature_finished(reply); });
}

void UpdateDownload::signature_finished(QNetworkReply* reply) {
  reply->deleteLater();
  if (reply->error() != QNetworkReply::NoError) {
    fail(QStringLiteral("the update's signature could not be fetched: %1")
             .arg(reply->error() == QNetworkReply::OperationCanceledError
                      ? QStringLiteral("more than %1 bytes, or no answer").arg(kMaxSignatureBytes)
                      : reply->errorString()));
    return;
  }
  const QByteArray signature = reply->readAll();
  const update::HandOver done = update::hand_over(
      file_.fileName().toStdString(), view_of(signature), setup_.public_key, setup_.executable,
      [this](const std::string& text) { emit status(text_of(text)); });
  switch (done.kind) {
    case update::HandOver::Kind::kFailed:
      fail(text_of(done.error));
      return;
    case update::HandOver::Kind::kExtracted:
      emit extracted(QString::fromStdString(done.path.string()));
      break;
    case update::HandOver::Kind::kUpdaterStarted:
    case update::HandOver::Kind::kInstallerStarted:
      emit handed_over();
      break;
  }
  end();
}

void UpdateDownload::fail(const QString& error) {
  if (ended_) return;
  if (!cancelled()) emit failed(error);
  end();
}

void UpdateDownload::end() {
  if (ended_) return;
  ended_ = true;
  if (reply_ != nullptr && reply_->isRunning()) reply_->abort();
  file_.close();
  emit ended();
}

}  // namespace tarnlow::ui
