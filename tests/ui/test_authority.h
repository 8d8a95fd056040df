// A certificate authority of a test's own, for HTTPS servers on 127.0.0.1
// that only the test trusts (nothing is added to the system's trust).
#pragma once

#include <QList>
#include <QNetworkRequest>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStringList>

#include <filesystem>

#include "support/temp_dir.h"

namespace tarnlow::testing {

// A certificate authority of the test's own and a certificate for
// 127.0.0.1 signed by it; nothing else trusts it.
inline void make_test_authority(const std::filesystem::path& dir) {
  const auto openssl = [](const QStringList& args) {
    QProcess tool;
    tool.start(QStringLiteral("openssl"), args);
    if (!tool.waitForFinished(30000) || tool.exitCode() != 0) {
      qFatal("openssl failed: %s", tool.readAllStandardError().constData());
    }
  };
  const auto at = [&](const char* name) { return QString::fromStdString((dir / name).string()); };
  tarnlow::testing::write_file(dir / "server.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", at("ca.key"), "-out",
           at("ca.pem"), "-days", "1", "-subj", "/CN=Tarnlow test authority", "-addext",
           "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"});
  openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", at("server.key"), "-out",
           at("server.csr"), "-subj", "/CN=127.0.0.1"});
  openssl({"x509", "-req", "-in", at("server.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"),
           "-CAcreateserial", "-out", at("server.pem"), "-days", "1", "-extfile",
           at("server.ext")});
}

// Makes a request trust the authority in dir (and nothing else).
inline void trust_test_authority(QNetworkRequest& request, const std::filesystem::path& dir) {
  QSslConfiguration tls = request.sslConfiguration();
  tls.setCaCertificates(
      QSslCertificate::fromPath(QString::fromStdString((dir / "ca.pem").string())));
  request.setSslConfiguration(tls);
}

}  // namespace tarnlow::testing
