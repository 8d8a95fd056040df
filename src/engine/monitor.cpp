#include "engine/monitor.h"

#include <map>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "settings/log.h"
#include "settings/log_format.h"

namespace tarnlow::engine {
namespace {

using settings::Json;

// Thrown to leave the loop at once on an interrupt.
struct Interrupted {};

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
  Loop(settings::SettingsManager& settings, StopEvent* stop, const std::function<void()>& detected,
       const StatusCallback& status, const MonitorServices& services)
      : settings_(settings),
        stop_(stop),
        detected_(detected),
        status_(status),
        services_(services) {}

  void run() {
    log::engine().info("Tarnlow started. Waiting for drives...");
    log::engine().info("Monitoring for labels: {}", format_labels(settings_.get("target_drives")));
    try {
      for (;;) {
        if (stop_ != nullptr && stop_->is_set()) return log_stop();
        try {
          poll();
          if (pause(services_.poll_pause)) return log_stop();
        } catch (const Interrupted&) {
          throw;
        } catch (const std::exception& e) {
          log::engine().error("Unexpected error: {}", e.what());
          if (pause(services_.error_pause)) {
            if (stop_->reason() == StopEvent::Reason::kInterrupt) throw Interrupted{};
            return;
          }
        }
      }
    } catch (const Interrupted&) {
      log::engine().info("Stopping Tarnlow...");
    }
  }

 private:
  void log_stop() const {
    if (stop_->reason() == StopEvent::Reason::kInterrupt) throw Interrupted{};
    log::engine().info("Tarnlow stopped by user.");
  }

  // True when the stop event was set during (or before) the pause.
  bool pause(std::chrono::duration<double> length) const {
    if (stop_ != nullptr) return stop_->wait_for(length);
    std::this_thread::sleep_for(length);
    return false;
  }

  void check_interrupt() const {
    if (stop_ != nullptr && stop_->reason() == StopEvent::Reason::kInterrupt) throw Interrupted{};
  }

  void send(const std::string& label, const std::string& status,
            std::optional<std::int64_t> files = std::nullopt,
            std::optional<std::string> verification = std::nullopt) const {
    if (status_) status_(label, status, files, std::move(verification));
  }

  void poll() {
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
      if (!processed_.contains(drive.source_path)) handle(drive);
    }
  }

  void handle(const platform::DriveMatch& drive) {
    log::engine().info("Drive detected: {} [{}]", log::printable(drive.source_path),
                       log::printable(drive.label));
    if (detected_) detected_();
    send(drive.label, "Connected");
    try {
      Json destinations = drive.destinations;
      if (destinations.is_string()) destinations = Json::array({destinations});
      if (!destinations.is_array()) {
        throw std::runtime_error(
            fmt::format("the destinations of '{}' are not a list", drive.label));
      }
      std::int64_t total_files_copied = 0;
      std::string final_verification = "PASSED";
      for (const Json& destination : destinations) {
        check_interrupt();
        send(drive.label, "Copying");
        if (!destination.is_string()) throw std::runtime_error("a destination is not a text");
        const CopyResult result =
            copy(drive.source_path, drive.label, destination.get<std::string>());
        check_interrupt();
        total_files_copied += result.files_copied;
        final_verification = fold_verification(final_verification, result.verification);
      }
      processed_.insert_or_assign(drive.source_path, drive.identity);
      send(drive.label, "Completed", total_files_copied, final_verification);
      if (settings::truthy(settings_.get("auto_eject"))) {
        log::engine().info("Auto-Eject is enabled. Attempting to eject {}...", drive.label);
        if (services_.eject(drive.source_path)) {
          // Ejected by us: whatever is found at that place from now on was
          // inserted afterwards, even within the same poll interval.
          processed_.erase(drive.source_path);
        } else {
          log::engine().error("Failed to eject {}.", drive.label);
          send(drive.label, "Error");
        }
      }
    } catch (const Interrupted&) {
      throw;
    } catch (const std::exception& e) {
      log::engine().error("Error processing drive {}: {}", drive.label, e.what());
      send(drive.label, "Error");
    }
  }

  CopyResult copy(const std::string& source, const std::string& label,
                  const std::string& destination) const {
    if (services_.copy) return services_.copy(source, label, destination);
    return copy_files(settings_, source, label, destination,
                      {.cancel = services_.cancel, .after_copy = {}});
  }

  settings::SettingsManager& settings_;
  StopEvent* const stop_;
  const std::function<void()>& detected_;
  const StatusCallback& status_;
  const MonitorServices& services_;
  // Source paths handled and still connected, with the identity of the
  // mount that was handled.
  std::map<std::string, std::string> processed_;
};

}  // namespace

std::string fold_verification(const std::string& word, std::string_view job_text) {
  if (job_text.starts_with("FAILED") || job_text == "Failed") return "FAILED";
  if (job_text.starts_with("SKIPPED") && word == "PASSED") return "SKIPPED";
  return word;
}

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

void main(settings::SettingsManager& settings, StopEvent* stop_event,
          const std::function<void()>& on_drive_detected, const StatusCallback& status_callback,
          const MonitorServices& services) {
  Loop(settings, stop_event, on_drive_detected, status_callback, services).run();
}

}  // namespace tarnlow::engine
