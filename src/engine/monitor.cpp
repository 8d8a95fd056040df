#include "engine/monitor.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "base/status.h"
#include "log/log.h"
#include "log/log_format.h"

namespace tarnlow::engine {
namespace {

using settings::Json;

// A label as a quoted literal: single quotes unless the label holds one and
// no double quote; backslashes and control characters escaped.
std::string quoted(const std::string& label) {
  const char quote =
      label.find('\'') != std::string::npos && label.find('"') == std::string::npos ? '"' : '\'';
  std::string out(1, quote);
  for (const char c : label) {
    if (c == '\\' || c == quote) out += '\\';
    out += log::printable(std::string_view(&c, 1));
  }
  out += quote;
  return out;
}

class Loop {
 public:
  Loop(settings::SettingsManager& settings, const MonitorStop* stop,
       const MonitorCallbacks& callbacks, const MonitorServices& services)
      : settings_(settings), stop_(stop), callbacks_(callbacks), services_(services) {}

  void run() {
    log::engine().info("Tarnlow started. Waiting for drives...");
    log::engine().info("Monitoring for labels: {}", format_labels(settings_.get("target_drives")));
    for (;;) {
      if (stop_requested()) return log_stop();
      const bool polled = poll();
      if (at_once()) return log_stop();
      if (polled) {
        if (pause(services_.poll_pause)) return log_stop();
        continue;
      }
      // After an unexpected error a stop ends the loop without a word,
      // unless it is one at once.
      if (pause(services_.error_pause)) {
        if (at_once()) log_stop();
        return;
      }
    }
  }

 private:
  bool stop_requested() const { return stop_ != nullptr && stop_->requested(); }
  bool at_once() const { return stop_ != nullptr && stop_->requested_at_once(); }

  void log_stop() const {
    log::engine().info(at_once() ? "Stopping Tarnlow..." : "Tarnlow stopped by user.");
  }

  // True when a stop was requested during (or before) the pause.
  bool pause(std::chrono::duration<double> length) const {
    if (stop_ != nullptr) return stop_->wait_for(length);
    std::this_thread::sleep_for(length);
    return false;
  }

  void send(const std::string& label, DriveStatus status,
            std::optional<std::int64_t> files = std::nullopt,
            std::optional<Verification> verification = std::nullopt) const {
    if (callbacks_.status_callback) callbacks_.status_callback(label, status, files, verification);
  }

  // False after an unexpected error (discovery, or a drive's first steps).
  bool poll() {
    try {
      const std::vector<platform::DriveMatch> drives =
          services_.discover(settings_.get("target_drives"));
      std::map<std::string, std::string> present;  // source path -> identity
      for (const auto& drive : drives) present.emplace(drive.source_path, drive.identity);
      // Gone, or mounted anew at the same place (pulled and put back between
      // two polls): forgotten, so that it is handled again.
      std::erase_if(processed_, [&](const auto& handled) {
        const auto now = present.find(handled.first);
        return now == present.end() || now->second != handled.second;
      });
      for (const auto& drive : drives) {
        if (at_once()) return true;  // the rest wait for another run
        if (!processed_.contains(drive.source_path)) handle(drive);
      }
      return true;
    } catch (const std::exception& e) {
      log::engine().error("Unexpected error: {}", e.what());
      return false;
    }
  }

  void handle(const platform::DriveMatch& drive) {
    log::engine().info("Drive detected: {} [{}]", log::printable(drive.source_path),
                       log::printable(drive.label));
    if (callbacks_.on_drive_detected) callbacks_.on_drive_detected(drive);
    const auto started = std::chrono::steady_clock::now();
    last_progress_ = JobProgress{};
    CardOutcome outcome;
    outcome.label = drive.label;
    if (!process(drive, &outcome)) return;  // abandoned: neither completed nor failed
    outcome.elapsed = std::chrono::steady_clock::now() - started;
    if (callbacks_.card_done) callbacks_.card_done(outcome);
  }

  // The drive's destinations as the settings name them: one text or a
  // list of texts.
  static Status read_destinations(const platform::DriveMatch& drive,
                                  std::vector<std::string>* targets) {
    Json destinations = drive.destinations;
    if (destinations.is_string()) destinations = Json::array({destinations});
    if (!destinations.is_array()) {
      return Status::error(StatusCode::kBadData,
                           fmt::format("the destinations of '{}' are not a list", drive.label));
    }
    for (const Json& destination : destinations) {
      if (!destination.is_string()) {
        return Status::error(StatusCode::kBadData, "a destination is not a text");
      }
      targets->push_back(destination.get<std::string>());
    }
    return Status::ok();
  }

  // The card failed before its job said how it went: logged, and an error.
  void card_failed(const platform::DriveMatch& drive, CardOutcome* outcome,
                   const std::string& why) {
    log::engine().error("Error processing drive {}: {}", drive.label, why);
    send(drive.label, DriveStatus::kError);
    outcome->status = DriveStatus::kError;
    outcome->error = why;
  }

  // False when a stop at once abandoned the card.
  bool process(const platform::DriveMatch& drive, CardOutcome* outcome) {
    send(drive.label, DriveStatus::kConnected);
    try {
      std::vector<std::string>& targets = outcome->destinations;
      if (const Status read = read_destinations(drive, &targets); !read.is_ok()) {
        card_failed(drive, outcome, read.message());
        return true;
      }
      std::vector<CopyResult>& results = outcome->results;
      if (!targets.empty()) {
        if (at_once()) return false;
        send(drive.label, DriveStatus::kCopying);
        results = copy(drive.source_path, drive.label, targets);
        if (at_once()) return false;
      }
      if (results.size() != targets.size()) {
        card_failed(drive, outcome, "the copy job gave no result for every destination");
        return true;
      }
      Verification final_verification = Verification::kPassed;
      for (const CopyResult& result : results) {
        final_verification = fold_verification(final_verification, result);
      }
      processed_.insert_or_assign(drive.source_path, drive.identity);
      const std::int64_t imported = files_in_every_destination(results);
      const auto failed = std::count_if(results.begin(), results.end(), job_failed);
      if (failed > 0) {
        // A card with a failed copy is no completed card: no chime, and it
        // stays in its reader, whatever Auto-Eject says.
        send(drive.label, DriveStatus::kError, imported, Verification::kFailed);
        log::engine().error("{} was not ejected: {} of its {} destinations failed.",
                            log::printable(drive.label), failed, results.size());
        return true;
      }
      send(drive.label, DriveStatus::kCompleted, imported, final_verification);
      outcome->status = DriveStatus::kCompleted;
      if (settings::truthy(settings_.get("auto_eject"))) {
        log::engine().info("Auto-Eject is enabled. Attempting to eject {}...", drive.label);
        report_ejecting(drive.label);
        if (services_.eject(drive.source_path)) {
          outcome->ejected = true;
          // Ejected by us: whatever is found at that place from now on was
          // inserted afterwards, even within the same poll interval.
          processed_.erase(drive.source_path);
        } else {
          log::engine().error("Failed to eject {}.", drive.label);
          send(drive.label, DriveStatus::kError);
          outcome->status = DriveStatus::kError;
          outcome->error = "the card could not be ejected";
        }
      }
    } catch (const std::exception& e) {  // out of memory, a copy job that threw
      card_failed(drive, outcome, e.what());
    }
    return true;
  }

  // The copy's last progress, its phase now the eject's.
  void report_ejecting(const std::string& label) {
    if (!callbacks_.progress_callback) return;
    JobProgress ejecting = last_progress_;
    ejecting.label = label;
    ejecting.phase = JobPhase::kEjecting;
    ejecting.current_file.clear();
    callbacks_.progress_callback(ejecting);
  }

  std::vector<CopyResult> copy(const std::string& source, const std::string& label,
                               const std::vector<std::string>& destinations) {
    ProgressCallback progress;
    if (callbacks_.progress_callback) {
      progress = [this](const JobProgress& now) {
        last_progress_ = now;
        callbacks_.progress_callback(now);
      };
    }
    const CopyOptions options{
        .cancel = stop_ != nullptr ? stop_->cancel_token() : std::stop_token(),
        .progress = std::move(progress),
        .hooks = nullptr};
    if (services_.copy) return services_.copy(source, label, destinations, options);
    return copy_files_to(settings_, source, label, destinations, options);
  }

  settings::SettingsManager& settings_;
  const MonitorStop* const stop_;
  const MonitorCallbacks& callbacks_;
  const MonitorServices& services_;
  // Source paths handled and still connected, with the identity of the
  // mount that was handled.
  std::map<std::string, std::string> processed_;
  // The copy job's last report, for the eject's. No lock: the job reports
  // on the thread that runs it, this loop's (its helper threads never
  // report), where the eject reads it too.
  JobProgress last_progress_;
};

}  // namespace

std::string format_labels(const Json& target_drives) {
  std::string text = "[";
  if (target_drives.is_object()) {
    for (const auto& [label, destinations] : target_drives.items()) {
      if (text.size() > 1) text += ", ";
      text += quoted(label);
    }
  }
  return text + "]";
}

void main(settings::SettingsManager& settings, const MonitorStop* stop,
          const MonitorCallbacks& callbacks, const MonitorServices& services) {
  Loop(settings, stop, callbacks, services).run();
}

}  // namespace tarnlow::engine
