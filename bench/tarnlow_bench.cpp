// Runs one engine operation on a folder, so that a benchmark times exactly
// the engine:
//   tarnlow-bench copy SOURCE DEST SCRATCH   copy_files, verification on, the
//                                            offload record in SCRATCH
//   tarnlow-bench copy-watched SOURCE DEST SCRATCH
//                                            copy, its progress taken as the
//                                            window takes it (a mailbox read
//                                            every 100 ms by another thread)
//   tarnlow-bench copy-mhl SOURCE DEST SCRATCH
//                                            copy, and ASC MHL manifests written
//   tarnlow-bench copy-plain SOURCE DEST SCRATCH
//                                            copy as it was before the record:
//                                            none kept, duplicates not compared
//   tarnlow-bench copy-to SOURCE SCRATCH DEST...
//                                            copy_files_to, into every DEST
//   tarnlow-bench index DEST                 index_existing_files
//   tarnlow-bench hash FILE                  get_full_hash
//   tarnlow-bench gps FOLDER                 extract_gps_coordinates of every file
// The log goes to SCRATCH/logs (copy) or nowhere but standard error.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/copy_job.h"
#include "engine/file_walk.h"
#include "engine/gps.h"
#include "engine/internal/copy_hooks.h"
#include "engine/internal/destination_index.h"
#include "hash/file_hash.h"
#include "log/log.h"
#include "settings/settings_manager.h"
#include "ui/progress_mailbox.h"

namespace {

int usage() {
  std::fputs(
      "usage: tarnlow-bench copy|copy-watched|copy-mhl|copy-plain SOURCE DEST SCRATCH | copy-to "
      "SOURCE SCRATCH "
      "DEST... | "
      "index DEST | hash FILE | gps FOLDER\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarnlow;
  if (argc < 3) return usage();
  const std::string command = argv[1];
  const bool copy_one = command == "copy" || command == "copy-watched" || command == "copy-mhl" ||
                        command == "copy-plain";
  if ((copy_one && argc == 5) || (command == "copy-to" && argc >= 5)) {
    const bool one = command != "copy-to";
    const std::filesystem::path scratch = one ? argv[4] : argv[3];
    std::filesystem::create_directories(scratch);
    // Reports go to SCRATCH/reports (the default beside a base folder); no
    // set(), so no settings file is rewritten and flushed on every run.
    settings::Json defaults =
        settings::default_settings({.macos = false, .home = scratch, .base_dir = scratch});
    defaults["write_ascmhl"] = command == "copy-mhl";
    const settings::SettingsManager settings(scratch / "settings.json", std::move(defaults));
    log::init_logging(scratch / "logs");
    engine::init_metadata_reader();
    std::vector<std::string> destinations(argv + (one ? 3 : 4), argv + (one ? 4 : argc));
    engine::CopyOptions options;
    set_hooks(options).offload_record = command == "copy-plain"
                                            ? std::filesystem::path()
                                            : scratch / "data" / "offload-record.sqlite";
    set_hooks(options).confirm_duplicates = command != "copy-plain";
    // The window's side: the job puts each report in the mailbox; a thread
    // of its own takes the newest every 100 ms, as the window's timer does.
    ui::ProgressMailbox mailbox;
    std::atomic<std::int64_t> taken{0};
    std::jthread window;
    if (command == "copy-watched") {
      options.progress = [&mailbox](const engine::JobProgress& progress) { mailbox.put(progress); };
      window = std::jthread([&mailbox, &taken](const std::stop_token& stop) {
        // Woken by the stop at once: the job's end is not held up.
        std::mutex mutex;
        std::condition_variable_any tick;
        std::unique_lock lock(mutex);
        while (!stop.stop_requested()) {
          if (mailbox.take()) ++taken;
          tick.wait_for(lock, stop, std::chrono::milliseconds(100), [] { return false; });
        }
      });
    }
    const auto results = engine::copy_files_to(settings, argv[2], "BENCH", destinations, options);
    if (window.joinable()) {
      window.request_stop();
      window.join();
      std::fprintf(stderr, "%lld progress reports taken\n", static_cast<long long>(taken.load()));
    }
    bool failed = false;
    for (const engine::CopyResult& result : results) {
      std::printf("%lld %s\n", static_cast<long long>(result.files_copied),
                  engine::verification_text(result).c_str());
      failed = failed || engine::fold_verification(engine::Verification::kPassed, result) ==
                             engine::Verification::kFailed;
    }
    return failed ? 1 : 0;
  }
  if (command == "index" && argc == 3) {
    const engine::DestinationIndex index = engine::index_existing_files(argv[2]);
    std::printf("%zu\n", index.size());
    return 0;
  }
  if (command == "hash" && argc == 3) {
    std::string hex;
    const Status status = hash::get_full_hash(argv[2], &hex);
    if (!status.is_ok()) {
      std::fprintf(stderr, "%s\n", status.message().c_str());
      return 1;
    }
    std::printf("%s\n", hex.c_str());
    return 0;
  }
  if (command == "gps" && argc == 3) {
    engine::init_metadata_reader();
    std::size_t with = 0;
    std::size_t files = 0;
    engine::walk_files(
        argv[2], [](std::string_view) { return true; },
        [&](const std::string& path, std::string_view, const engine::FileInfo&) {
          ++files;
          if (const auto where = engine::extract_gps_coordinates(path)) {
            ++with;
            std::printf("%s %.8f %.8f\n", path.c_str(), where->latitude, where->longitude);
          }
        });
    std::fprintf(stderr, "%zu of %zu files with coordinates\n", with, files);
    return 0;
  }
  return usage();
}
