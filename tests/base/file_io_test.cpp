#include "base/file_io.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

namespace tarnlow {
namespace {

// Whether a status failed is its own state: an error whose text came out
// empty (an exception with no message, an OS error with no text) must not
// pass for success, and its code is kept.
TEST(IoStatus, AnErrorIsNotOkWhateverItsText) {
  struct Case {
    IoStatus status;
    bool ok;
    std::string message;
    std::error_code code;
  };
  const std::error_code denied = std::make_error_code(std::errc::permission_denied);
  const Case cases[] = {
      {IoStatus::ok(), true, "", {}},
      {IoStatus::error(""), false, "", {}},
      {IoStatus::error("", denied), false, "", denied},
      {IoStatus::error("Permission denied: '/x'", denied), false, "Permission denied: '/x'",
       denied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.status.is_ok(), c.ok);
    EXPECT_EQ(c.status.message(), c.message);
    EXPECT_EQ(c.status.code(), c.code);
  }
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
    const IoStatus late = waiting.acquire(file, std::chrono::milliseconds(1000));
    EXPECT_FALSE(late.is_ok());
    EXPECT_EQ(late.code(), std::make_error_code(std::errc::resource_unavailable_try_again));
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
