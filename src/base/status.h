// The outcome of an operation, as every module's boundary reports it.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace tarnlow {

// What kind of failure a status is, for callers that act on it (a missing
// file that is not yet an error, a full disk said as such, a stop request
// that is no failure of the file). kFailed: none of these.
enum class StatusCode {
  kOk,
  kNotFound,
  kPermission,
  kNoSpace,
  kIo,
  kBadData,
  kBusy,
  kCancelled,
  kFailed,
};

// "ok", "not found", "permission", "no space", "I/O", "bad data", "busy",
// "cancelled", "failed".
std::string_view code_name(StatusCode code);

// The code an OS error stands for (POSIX errno values, and on Windows the
// system's own error numbers); kFailed for the others, kOk for none.
StatusCode code_of(const std::error_code& os_error);

// Ok, or a failure: its code, its text (with the path, such as
// "Permission denied: '/etc/x.json'") and the OS error behind it, if any.
// Whether it failed is its own state, not the text's: an error whose text
// came out empty is still an error. A status is never to be dropped unread;
// where dropping one is right, say why and pass it to ignore_status().
class [[nodiscard]] Status {
 public:
  static Status ok() { return Status(); }
  // The code is the OS error's (kFailed without one).
  static Status error(std::string message, std::error_code os_error = {}) {
    const StatusCode code = code_of(os_error);
    return Status(code == StatusCode::kOk ? StatusCode::kFailed : code, std::move(message),
                  os_error);
  }
  static Status error(StatusCode code, std::string message, std::error_code os_error = {}) {
    return Status(code == StatusCode::kOk ? StatusCode::kFailed : code, std::move(message),
                  os_error);
  }

  bool is_ok() const noexcept { return code_ == StatusCode::kOk; }
  StatusCode code() const noexcept { return code_; }
  const std::string& message() const noexcept { return message_; }
  // The OS error behind the failure, when there was one.
  const std::error_code& os_error() const noexcept { return os_error_; }

 private:
  Status() = default;
  Status(StatusCode code, std::string message, std::error_code os_error)
      : code_(code), message_(std::move(message)), os_error_(os_error) {}
  StatusCode code_ = StatusCode::kOk;
  std::string message_;
  std::error_code os_error_;
};

// Drops a status on purpose: for best-effort steps whose failure changes
// nothing (removing a temporary file that may already be gone). The caller
// says why beside the call.
inline void ignore_status(const Status& /*status*/) noexcept {}

}  // namespace tarnlow
