#include "settings/file_io.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tarnlow
