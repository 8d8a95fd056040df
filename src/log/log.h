// The logging pipeline: three loggers feeding one set of outputs.
//
// root() is used by the window and the settings store, engine() by the ingest
// engine, platform() by the platform services. All three share the same
// outputs and the INFO threshold; DEBUG records are dropped before any output
// sees them. Every function here is safe to call from any thread.
//
// Records logged before init_logging() (a settings file that fails to load is
// the usual case) are held and written to the console and the log file once
// init_logging() attaches them, with their original times.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

namespace tarnlow::log {

spdlog::logger& root();
spdlog::logger& engine();
spdlog::logger& platform();

// macOS: ~/Library/Logs/Tarnlow. Elsewhere: "logs" under the current
// working directory (relative, so it follows the process's working folder).
std::filesystem::path default_log_dir();

struct LogSetup {
  std::filesystem::path log_file;  // the file the log goes to, if opened
  bool file_opened = false;
  std::string error;  // why the file could not be opened, otherwise empty
};

// Attaches the console (standard error) and the append-only "tarnlow.log" in
// log_dir, creating log_dir itself (not its parents) when missing. When the
// folder or the file cannot be opened, logs to the console alone and says so
// there. Calling it again replaces the console and file outputs.
LogSetup init_logging(const std::filesystem::path& log_dir = default_log_dir());

// Adds or removes an output that receives every record from now on, whether
// or not init_logging() has run. The window's activity log is one.
void add_output(std::shared_ptr<spdlog::sinks::sink> output);
void remove_output(const std::shared_ptr<spdlog::sinks::sink>& output);

// Tests only: detaches every output and goes back to holding records.
void reset_for_tests();

}  // namespace tarnlow::log
