/*
 * Builds the text of log lines and escapes control characters in text meant for them. format()
 * appends a local-time prefix in the formatter's style, then the message unescaped, so text from
 * outside has to go through printable() before it is logged. Only full lines carry the level,
 * worded by level_name().
 */
#include "log/log_format.h"

#include <chrono>
#include <ctime>

#include <spdlog/details/os.h>

namespace tarnlow::log {

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control
    // characters without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      // Two hex digits, zero-padded: byte 0x07 becomes "\x07".
      out += fmt::format("\\x{:02x}", byte);
    }
  }
  return out;
}

std::string_view level_name(spdlog::level::level_enum level) noexcept {
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::warn:
      return "WARNING";
    case spdlog::level::err:
      return "ERROR";
    case spdlog::level::critical:
      return "CRITICAL";
    case spdlog::level::off:
    case spdlog::level::n_levels:
      break;
  }
  return "NOTSET";
}

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  using namespace std::chrono;
  // floor, not to_time_t: the seconds and the milliseconds must agree.
  const auto since_epoch = msg.time.time_since_epoch();
  // Rounds down even before 1970, so the remainder stays within 0 to 999 ms: -0.25 s gives -1 s
  // and 750 ms.
  const auto whole_seconds = floor<seconds>(since_epoch);
  const std::tm tm =
      spdlog::details::os::localtime(static_cast<std::time_t>(whole_seconds.count()));
  if (style_ == Style::kActivity) {
    fmt::format_to(std::back_inserter(dest), "{:02}:{:02}:{:02}: ", tm.tm_hour, tm.tm_min,
                   tm.tm_sec);
  } else {
    const auto millis = duration_cast<milliseconds>(since_epoch - whole_seconds);
    fmt::format_to(std::back_inserter(dest), "{:04}-{:02}-{:02} {:02}:{:02}:{:02},{:03} [{}] ",
                   tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                   millis.count(), level_name(msg.level));
  }
  dest.append(msg.payload.begin(), msg.payload.end());
  if (style_ == Style::kFull) {
    // "\r\n" on Windows, "\n" elsewhere.
    constexpr std::string_view eol = SPDLOG_EOL;
    dest.append(eol.data(), eol.data() + eol.size());
  }
}

// The style is the only state a copy needs.
std::unique_ptr<spdlog::formatter> LineFormatter::clone() const {
  return std::make_unique<LineFormatter>(style_);
}

}  // namespace tarnlow::log
