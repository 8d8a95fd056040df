// One reading of the update server's manifest over HTTPS, and the verdict:
// a newer version, none, or a failure with its text.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

#include "update/manifest.h"

class QNetworkAccessManager;
class QNetworkRequest;

namespace tarnlow::ui {

struct UpdateVerdict {
  enum class Kind { kNewer, kUpToDate, kFailed };
  Kind kind = Kind::kFailed;
  update::UpdateManifest manifest;  // kNewer and kUpToDate
  QString error;                    // kFailed
};

class ManifestFetch : public QObject {
 public:
  // A manifest larger than this is no manifest.
  static constexpr qint64 kMaxBytes = 1 << 20;
  // Connecting and each wait for data.
  static constexpr int kTimeoutMs = 5000;

  explicit ManifestFetch(QObject* parent = nullptr);

  // Asks origin + "/version.json" (certificate verified, redirects
  // followed, never from https to http) and calls done on this object's
  // thread with the verdict against current_version. Asks may overlap; each
  // gets its own answer.
  void fetch(const QString& origin, const QString& current_version,
             std::function<void(const UpdateVerdict&)> done);

  // Test seam: every request passes through here before it is sent.
  void set_request_setup(std::function<void(QNetworkRequest&)> setup) {
    request_setup_ = std::move(setup);
  }

 private:
  QNetworkAccessManager* network_;
  std::function<void(QNetworkRequest&)> request_setup_;
};

}  // namespace tarnlow::ui
