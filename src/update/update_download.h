// A whole update download, on the calling thread: the file streamed into
// Tarnlow's update folder with its progress, its signature fetched from
// beside it, then the hand-over (an installer started, or an archive
// unpacked and a running bundle replaced).
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "update/fetch.h"

namespace tarnlow::update {

struct UpdateDownloadSetup {
  // Where the files go; empty: Tarnlow's private folder in the system's
  // temporary folder.
  std::filesystem::path folder;
  // The publisher's key every download must be signed with.
  std::string public_key;
  // The running program, to find the bundle it runs from.
  std::filesystem::path executable;
  FetchOptions fetch;
};

// What a download tells as it goes (on its own thread).
class DownloadReport {
 public:
  virtual ~DownloadReport() = default;
  virtual void status(const std::string& text) = 0;
  virtual void progress(int percent) = 0;
  // Why it failed; never told once cancelled.
  virtual void failed(const std::string& error) = 0;
  // Unpacked, and no running bundle to replace: the new bundle's path.
  virtual void extracted(const std::filesystem::path& bundle) = 0;
  // The installer or the bundle updater runs.
  virtual void handed_over() = 0;
};

// A signature larger than this is none.
inline constexpr std::size_t kMaxSignatureBytes = 4096;

// cancelled is asked before each piece of the download and once after it;
// once the file is complete the download goes on to its end.
void run_update_download(const std::string& url, const UpdateDownloadSetup& setup,
                         const std::function<bool()>& cancelled, DownloadReport& report);

// Where a download's signature is: its path followed by ".sig", the query
// and fragment kept after it.
std::string signature_url(const std::string& url);

}  // namespace tarnlow::update
