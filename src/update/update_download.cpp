/*
 * Carries one update from its address to the hand-over, blocking the calling thread throughout.
 * Each stage needs the one before it: a folder, the file, its signature, then hand_over, whose
 * result is passed on to the report. The first failure ends the run, and after a cancel no failure
 * is reported.
 */
#include "update/update_download.h"

#include "update/download_progress.h"
#include "update/handover.h"
#include "update/manifest.h"
#include "update/update_folder.h"

namespace tarnlow::update {

// An address ending in "a.zip?v=1" becomes one ending in "a.zip.sig?v=1"; appending at the very
// end would change the query instead of the path.
std::string signature_url(const std::string& url) {
  const std::size_t end = url.find_first_of("?#");
  if (end == std::string::npos) return url + ".sig";
  return url.substr(0, end) + ".sig" + url.substr(end);
}

void run_update_download(const std::string& url, const UpdateDownloadSetup& setup,
                         const std::function<bool()>& cancelled, DownloadReport& report) {
  const auto fail = [&](const std::string& error) {
    if (!cancelled()) report.failed(error);  // after Cancel, silence
  };
  if (!is_https_url(url)) {
    fail("the update's address is not an https address: " + url);
    return;
  }
  std::filesystem::path folder = setup.folder;
  if (folder.empty()) {
    std::string error;
    folder = private_update_folder(&error);
    if (folder.empty()) {
      fail(error);
      return;
    }
  }
  const std::filesystem::path file = folder / update_file_name(url);
  const FetchResult fetched = fetch_to_file(
      url, file, setup.fetch, cancelled, [&report](std::uint64_t downloaded, std::uint64_t total) {
        const DownloadProgress shown = download_progress(downloaded, total);
        report.status(shown.text);
        // A negative percent means there is no figure to show, so only the text is reported.
        if (shown.percent >= 0) report.progress(shown.percent);
      });
  // Tested before the error, so that a fetch stopped by the user is not treated as a failure.
  if (fetched.stopped || cancelled()) return;  // the partial file stays
  if (!fetched.error.empty()) {
    fail(fetched.error);
    return;
  }

  std::string signature;
  const FetchResult signed_by =
      fetch_small(signature_url(url), kMaxSignatureBytes, setup.fetch, &signature);
  if (cancelled()) return;  // a Cancel after the download ends it here
  if (!signed_by.error.empty()) {
    fail("the update's signature could not be fetched: " + signed_by.error);
    return;
  }
  const HandOver done = hand_over(
      file, signature, setup.public_key, setup.executable,
      [&report](const std::string& text) { report.status(text); }, cancelled);
  switch (done.kind) {
    case HandOver::Kind::kCancelled:
      return;
    case HandOver::Kind::kFailed:
      fail(done.error);
      return;
    case HandOver::Kind::kExtracted:
      report.extracted(done.path);
      return;
    case HandOver::Kind::kUpdaterStarted:
    case HandOver::Kind::kInstallerStarted:
      report.handed_over();
      return;
  }
}

}  // namespace tarnlow::update
