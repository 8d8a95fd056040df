// Line formats of the log outputs.
//
// Full lines (console and log file):  "2024-05-03 14:02:11,532 [INFO] message"
// Activity lines (the window's view): "14:02:11: message"
// Times are local. A message holding a newline keeps it, so its later lines
// carry no prefix. Logger names never appear.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/formatter.h>

namespace tarnlow::log {

// Text from outside (a file name on a card, a path, a label) made safe for
// one log line or one report cell: control characters become "\n", "\r",
// "\t" or "\xNN", so a name cannot start a forged line. Everything else,
// backslashes and non-ASCII included, stays as it is.
std::string printable(std::string_view text);

// Our level names; spdlog's own ("warning", "err", ...) differ.
std::string_view level_name(spdlog::level::level_enum level) noexcept;

class LineFormatter final : public spdlog::formatter {
 public:
  enum class Style { kFull, kActivity };

  // kFull ends each line with a newline; kActivity gives the bare line, since
  // the view adds its own.
  explicit LineFormatter(Style style) noexcept : style_(style) {}

  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::formatter> clone() const override;

 private:
  Style style_;
};

}  // namespace tarnlow::log
