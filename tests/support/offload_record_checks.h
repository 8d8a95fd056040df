// For GoogleTest tests of the offload record: the record opened and read,
// a failure on the way being the test's, reported where it happened.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <source_location>
#include <string>
#include <unordered_map>

#include <absl/container/flat_hash_map.h>

#include "offload/offload_record.h"
#include "support/expect_ok.h"

namespace tarnlow::testing {

// The default for where is evaluated at the call site, so a failure is reported at the test's own
// line and not inside this helper. The caller owns the record returned.
inline std::unique_ptr<offload::OffloadRecord> open_record(
    const std::filesystem::path& file,
    std::source_location where = std::source_location::current()) {
  std::unique_ptr<offload::OffloadRecord> record;
  // The pointer starts null and is returned whatever the outcome, if expect_ok comes back.
  expect_ok(offload::OffloadRecord::open(file, &record), where);
  return record;
}

// The map starts empty and is returned by value, so it is the test's own to search or change.
inline std::unordered_map<std::string, offload::KnownCopy> known_under(
    const offload::OffloadRecord& record, const std::filesystem::path& folder,
    std::source_location where = std::source_location::current()) {
  std::unordered_map<std::string, offload::KnownCopy> known;
  expect_ok(record.known_under(folder, &known), where);
  return known;
}

// Works as known_under does, but the result is keyed by a 64-bit number instead of a string.
inline absl::flat_hash_map<std::uint64_t, offload::Voucher> vouchers_under(
    const offload::OffloadRecord& record, const std::filesystem::path& folder,
    std::source_location where = std::source_location::current()) {
  absl::flat_hash_map<std::uint64_t, offload::Voucher> vouchers;
  expect_ok(record.vouchers_under(folder, &vouchers), where);
  return vouchers;
}

}  // namespace tarnlow::testing
