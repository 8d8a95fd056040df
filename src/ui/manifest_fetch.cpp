/*
 * Downloads the update manifest, parses it and compares its version with the caller's. An origin
 * that is not https is answered before fetch returns; the others are answered later, from the
 * reply's finished handler. Each request has its own reply and size flag, so overlapping ones
 * share only the network manager and the setup hook.
 */
#include "ui/manifest_fetch.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <memory>

#include "update/version_compare.h"

namespace tarnlow::ui {

ManifestFetch::ManifestFetch(QObject* parent)
    : QObject(parent), network_(new QNetworkAccessManager(this)) {}

void ManifestFetch::fetch(const QString& origin, const QString& current_version,
                          std::function<void(const UpdateVerdict&)> done) {
  if (!update::is_https_url(origin.toStdString())) {
    done({UpdateVerdict::Kind::kFailed,
          {},
          origin.isEmpty()
              ? QStringLiteral("this build names no update server")
              : QStringLiteral("the update server is not an https address: %1").arg(origin)});
    return;
  }
  QNetworkRequest request{QUrl(
      origin + QString::fromLatin1(update::kManifestPath.data(), update::kManifestPath.size()))};
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setTransferTimeout(kTimeoutMs);
  request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Tarnlow"));
  // Runs last, so the hook can override the redirect policy, timeout and header set above.
  if (request_setup_) request_setup_(request);
  QNetworkReply* reply = network_->get(request);
  auto too_large = std::make_shared<bool>(false);
  connect(reply, &QNetworkReply::downloadProgress, reply,
          [reply, too_large](qint64 received, qint64) {
            // Exactly 1048576 bytes still pass; one more aborts. The flag prevents a second abort.
            if (received > kMaxBytes && !*too_large) {
              *too_large = true;
              // The flag is set first because abort() itself emits finished, whose handler reads
              // it.
              reply->abort();
            }
          });
  connect(
      reply, &QNetworkReply::finished, this,
      [reply, too_large, origin, current_version, done = std::move(done)] {
        // Deferred, since the reply is still emitting this signal.
        reply->deleteLater();
        // Starts as kFailed, so the error branches only fill in the text.
        UpdateVerdict verdict;
        // Tested before the error code: an abort for size also ends as OperationCanceledError and
        // would be reported as a timeout.
        if (*too_large) {
          verdict.error = QStringLiteral("the manifest is larger than 1 MiB");
        } else if (reply->error() == QNetworkReply::OperationCanceledError) {
          // Only the transfer timeout cancels it.
          verdict.error =
              QStringLiteral("the update server did not answer within %1 s").arg(kTimeoutMs / 1000);
        } else if (reply->error() != QNetworkReply::NoError) {
          verdict.error = reply->errorString();
        } else {
          const QByteArray body = reply->readAll();
          update::UpdateManifest manifest;
          if (const Status read = update::parse_manifest(
                  std::string_view(body.constData(), static_cast<std::size_t>(body.size())),
                  origin.toStdString(), &manifest);
              !read.is_ok()) {
            verdict.error = QString::fromStdString(read.message());
          } else {
            verdict.kind = update::is_newer_version(manifest.version, current_version.toStdString())
                               ? UpdateVerdict::Kind::kNewer
                               : UpdateVerdict::Kind::kUpToDate;
            // Moved only after the comparison has read its version.
            verdict.manifest = std::move(manifest);
          }
        }
        done(verdict);
      });
}

}  // namespace tarnlow::ui
