// For a GoogleTest test: a status the test does not examine itself, such
// as that of a setting written to set the test up, must still be ok. A
// failure is the test's, reported where it happened and why, not dropped.
#pragma once

#include <gtest/gtest.h>

#include <source_location>

#include "base/file_io.h"

namespace tarnlow::testing {

inline void expect_ok(const Status& status,
                      std::source_location where = std::source_location::current()) {
  if (!status.is_ok()) {
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << status.message();
  }
}

}  // namespace tarnlow::testing
