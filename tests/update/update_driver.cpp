// The window's update steps without the window, for
// scripts/windows-update-check.sh: the manifest from the update server,
// the version compared, then the whole download (signature checked, the
// installer started). Prints each step; exits 0 once the installer runs,
// 1 when the update failed, 3 when there is nothing newer.
//
//   tarnlow-update-driver.exe ORIGIN CA_FILE PUBLIC_KEY_HEX CURRENT_VERSION
#include <cstdio>
#include <optional>
#include <string>

#include "update/fetch.h"
#include "update/manifest.h"
#include "update/signature.h"
#include "update/update_download.h"
#include "update/version_compare.h"

namespace {

class Report : public tarnlow::update::DownloadReport {
 public:
  void status(const std::string& text) override {
    if (text != last_) std::printf("status: %s\n", text.c_str());
    last_ = text;
  }
  void progress(int) override {}
  void failed(const std::string& error) override { std::printf("failed: %s\n", error.c_str()); }
  void extracted(const std::filesystem::path& bundle) override {
    std::printf("extracted, nothing started: %s\n", bundle.string().c_str());
  }
  void handed_over() override {
    std::printf("handed over\n");
    handed = true;
  }
  bool handed = false;

 private:
  std::string last_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s ORIGIN CA_FILE PUBLIC_KEY_HEX CURRENT_VERSION\n", argv[0]);
    return 2;
  }
  namespace update = tarnlow::update;
  const std::string origin = argv[1];
  update::UpdateDownloadSetup setup;
  setup.fetch.ca_file = argv[2];
  const std::optional<std::string> key = update::decode_public_key(argv[3]);
  if (!key) {
    std::fprintf(stderr, "not a public key: %s\n", argv[3]);
    return 2;
  }
  setup.public_key = *key;
  std::string body;
  const update::FetchResult fetched =
      update::fetch_small(origin + std::string(update::kManifestPath), 1 << 20, setup.fetch, &body);
  if (!fetched.error.empty()) {
    std::printf("failed: the manifest: %s\n", fetched.error.c_str());
    return 1;
  }
  update::UpdateManifest manifest;
  if (const tarnlow::Status read = update::parse_manifest(body, origin, &manifest); !read.is_ok()) {
    std::printf("failed: the manifest: %s\n", read.message().c_str());
    return 1;
  }
  std::printf("manifest: version %s, installer %s\n", manifest.version.c_str(),
              manifest.installer_url.c_str());
  if (!update::is_newer_version(manifest.version, argv[4])) {
    std::printf("nothing newer than %s\n", argv[4]);
    return 3;
  }
  Report report;
  update::run_update_download(
      manifest.installer_url, setup, [] { return false; }, report);
  return report.handed ? 0 : 1;
}
