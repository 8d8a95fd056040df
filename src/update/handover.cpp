/*
 * Takes a downloaded update from signature check to running installer or updater. hand_over
 * verifies the file, then branches on its extension: a .zip goes through unpack, anything else
 * straight to launch, where unpack also ends on Windows. The helpers report trouble as a non-empty
 * text, an error code or a Status, and the first one becomes a kFailed result, so no later step
 * runs. The archive, the unpacked folder and the updater script all sit side by side in the
 * download's folder.
 */
#include "update/handover.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <system_error>

#include "platform/platform_utils.h"
#include "update/mac_updater.h"
#include "update/signature.h"
#include "update/zip_extract.h"

namespace tarnlow::update {
namespace {

namespace fs = std::filesystem;

HandOver failed(std::string error) { return {HandOver::Kind::kFailed, {}, std::move(error)}; }

#ifndef _WIN32
std::string write_updater_script(const fs::path& script, const std::string& text) {
  std::ofstream out(script, std::ios::binary | std::ios::trunc);
  out << text;
  // Closed before the test: buffered text may reach the disk only now, so a full disk shows up in
  // the stream's state here and not earlier.
  out.close();
  if (!out) return "the updater script cannot be written to " + script.string();
  std::error_code ec;
  fs::permissions(script, static_cast<fs::perms>(0755), fs::perm_options::replace, ec);
  if (ec) return "the updater script cannot be made executable: " + ec.message();
  return {};
}
#endif

HandOver launch(const fs::path& installer, const std::function<void(const std::string&)>& status) {
  status("Launching installer...");
#ifdef _WIN32
  // As a double-click: the system asks for elevation when the installer
  // wants it. Silent: Tarnlow quits at once, and the installer replaces
  // the installation it ran from without asking again.
  if (const Status started =
          platform::shell_open(installer.string(), std::string(kInstallerSwitches));
      !started.is_ok()) {
    return failed("the installer cannot be started: " + started.message());
  }
#else
  std::error_code ec;
  // add keeps the file's other permission bits and gives only the owner the right to run it.
  fs::permissions(installer, fs::perms::owner_exec, fs::perm_options::add, ec);
  if (ec) return failed("the installer cannot be made executable: " + ec.message());
  if (const Status started = platform::start_program(fs::absolute(installer), {});
      !started.is_ok()) {
    return failed("the installer cannot be started: " + started.message());
  }
#endif
  return {HandOver::Kind::kInstallerStarted, installer, {}};
}

// Replaces whatever an earlier run left in the extraction folder, then starts what the archive
// brought. The signature must have been checked before this is called.
HandOver unpack(const fs::path& archive, const fs::path& executable,
                const std::function<void(const std::string&)>& status,
                const std::function<bool()>& cancelled) {
  status("Extracting update...");
  const fs::path folder = archive.parent_path() / kExtractedFolderName;
  std::error_code ec;
  // An earlier update's files must all go: one left behind (an installer
  // still open) could be taken for this update's.
  fs::remove_all(folder, ec);
  // A folder that does not exist is no error for remove_all, so a first update passes here.
  if (ec) return failed("the folder " + folder.string() + " cannot be emptied: " + ec.message());
  // extract_zip resolves the folder with canonical, which fails on a path that does not exist, so
  // it is made first.
  fs::create_directories(folder, ec);
  if (ec) return failed("the folder " + folder.string() + " cannot be made: " + ec.message());
  if (std::string problem = extract_zip(archive, folder); !problem.empty()) {
    return failed(problem);
  }
#ifdef _WIN32
  // A Windows update archive carries the installer, which does the rest.
  (void)executable;
  std::string problem;
  const fs::path installer = archive_installer(folder, &problem);
  if (installer.empty()) return failed(problem);
  if (cancelled()) return {HandOver::Kind::kCancelled, {}, {}};
  return launch(installer, status);
#else
  const fs::path bundle = folder / kNewBundleName;
  const fs::path running = running_bundle(executable);
  // An executable at /usr/bin/tarnlow has no .app above it, so running is empty and the update
  // ends here, before cancellation is asked again.
  if (running.empty() || !fs::exists(bundle, ec)) return {HandOver::Kind::kExtracted, bundle, {}};
  if (cancelled()) return {HandOver::Kind::kCancelled, {}, {}};

  status("Installing update...");
  const fs::path script = archive.parent_path() / kUpdaterScriptName;
  if (std::string problem = write_updater_script(script, updater_script(running, bundle));
      !problem.empty()) {
    return failed(problem);
  }
  // The script sleeps one second and then deletes the running bundle, so the caller has to quit
  // promptly on kUpdaterStarted.
  if (const Status started = platform::start_program("/bin/bash", {script.string()});
      !started.is_ok()) {
    return failed("the updater cannot be started: " + started.message());
  }
  return {HandOver::Kind::kUpdaterStarted, script, {}};
#endif
}

}  // namespace

fs::path archive_installer(const fs::path& folder, std::string* error) {
  fs::path found;
  std::error_code ec;
  // Looks at the top level only. A folder that cannot be opened, or a failed increment, sets ec
  // and ends the loop; the test after it tells this from a normal end.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string extension = it->path().extension().string();
    // Setup.EXE is compared as ".exe". The unsigned char parameter matters because tolower is
    // undefined for negative values.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension != ".exe" || !it->is_regular_file(ec)) continue;
    if (!found.empty()) {
      *error = "the update archive holds more than one installer: " + found.filename().string() +
               " and " + it->path().filename().string();
      return {};
    }
    found = it->path();
  }
  // Tested before found: a listing that broke off may have missed a second installer, so its
  // result is not used.
  if (ec) {
    *error = "the unpacked update in " + folder.string() + " cannot be read: " + ec.message();
    return {};
  }
  if (found.empty()) *error = "the update archive holds no installer (.exe)";
  return found;
}

// hand_over later branches on the extension chosen here, so the two must keep agreeing on ".zip".
std::string update_file_name(std::string_view download_url) {
  return download_url.ends_with(".zip") ? "Tarnlow_Update.zip" : "Tarnlow_Update.exe";
}

HandOver hand_over(const fs::path& file, std::string_view signature, std::string_view public_key,
                   const fs::path& executable,
                   const std::function<void(const std::string&)>& status,
                   const std::function<bool()>& cancelled) {
  const std::function<bool()> stop = cancelled ? cancelled : [] { return false; };
  status("Checking the update's signature...");
  if (std::string problem = check_signature(file, signature, public_key); !problem.empty()) {
    return failed(problem);
  }
  if (stop()) return {HandOver::Kind::kCancelled, {}, {}};
  if (file.extension() == ".zip") return unpack(file, executable, status, stop);
  return launch(file, status);
}

}  // namespace tarnlow::update
