#include "base/file_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <ios>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tarnlow {
namespace {

// Whether a status failed is its own state: an error whose text came out
// empty (an exception with no message, an OS error with no text) must not
// pass for success, and its code is kept.
TEST(Status, AnErrorIsNotOkWhateverItsText) {
  struct Case {
    Status status;
    bool ok;
    std::string message;
    std::error_code code;
  };
  const std::error_code denied = std::make_error_code(std::errc::permission_denied);
  const Case cases[] = {
      {Status::ok(), true, "", {}},
      {Status::error(""), false, "", {}},
      {Status::error("", denied), false, "", denied},
      {Status::error("Permission denied: '/x'", denied), false, "Permission denied: '/x'", denied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.status.is_ok(), c.ok);
    EXPECT_EQ(c.status.message(), c.message);
    EXPECT_EQ(c.status.os_error(), c.code);
  }
}

// The code says what kind of failure an OS error is, on either system, so
// that a caller can tell a missing file or a full disk from the rest; a
// failure never has the code of success.
TEST(Status, TheCodeSaysWhatKindOfFailureItIs) {
  struct Case {
    std::error_code os;
    StatusCode code;
  };
  const auto posix = [](std::errc e) { return std::make_error_code(e); };
  std::vector<Case> cases = {
      {posix(std::errc::no_such_file_or_directory), StatusCode::kNotFound},
      {posix(std::errc::permission_denied), StatusCode::kPermission},
      {posix(std::errc::read_only_file_system), StatusCode::kPermission},
      {posix(std::errc::no_space_on_device), StatusCode::kNoSpace},
      {posix(std::errc::io_error), StatusCode::kIo},
      {posix(std::errc::illegal_byte_sequence), StatusCode::kBadData},
      {posix(std::errc::device_or_resource_busy), StatusCode::kBusy},
      {posix(std::errc::resource_unavailable_try_again), StatusCode::kBusy},
      {posix(std::errc::operation_canceled), StatusCode::kCancelled},
      {posix(std::errc::file_exists), StatusCode::kFailed},
      {{}, StatusCode::kFailed},
      // A category of its own says nothing of the system's errors.
      {std::make_error_code(std::io_errc::stream), StatusCode::kFailed},
  };
#ifdef _WIN32
  // The system's own numbers, as GetLastError gives them.
  for (const auto& [number, code] :
       {std::pair(2, StatusCode::kNotFound), std::pair(5, StatusCode::kPermission),
        std::pair(112, StatusCode::kNoSpace), std::pair(23, StatusCode::kIo),
        std::pair(32, StatusCode::kBusy), std::pair(995, StatusCode::kCancelled)}) {
    cases.push_back({std::error_code(number, std::system_category()), code});
  }
#else
  cases.push_back({std::error_code(ENOSPC, std::system_category()), StatusCode::kNoSpace});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.os.message());
    const Status status = Status::error("x", c.os);
    EXPECT_FALSE(status.is_ok());
    EXPECT_EQ(code_name(status.code()), code_name(c.code));
    EXPECT_EQ(status.os_error(), c.os);
  }
  EXPECT_EQ(Status::ok().code(), StatusCode::kOk);
  EXPECT_EQ(Status::error(StatusCode::kOk, "a failure said to be ok").code(), StatusCode::kFailed);
  EXPECT_EQ(Status::error(StatusCode::kBadData, "not a manifest").code(), StatusCode::kBadData);
}

// A lock another holds is waited for, but not for ever: a holder that
// never lets go fails the wait, saying so; once it lets go, the lock is had.
TEST(FileLock, WaitsForAHolderButNotForEver) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() /
      ("tarnlow-lock-test-" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  {
    FileLock held;
    ASSERT_TRUE(held.acquire(file).is_ok());
    FileLock waiting;
    const auto started = std::chrono::steady_clock::now();
    const Status late = waiting.acquire(file, std::chrono::milliseconds(1000));
    EXPECT_FALSE(late.is_ok());
    EXPECT_EQ(late.os_error(), std::make_error_code(std::errc::resource_unavailable_try_again));
    EXPECT_NE(late.message().find("another program has held the lock for 1 s"), std::string::npos)
        << late.message();
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
  }
  FileLock after;
  EXPECT_TRUE(after.acquire(file, std::chrono::milliseconds(1000)).is_ok());
  std::error_code ec;
  std::filesystem::remove(file, ec);
}

}  // namespace
}  // namespace tarnlow
