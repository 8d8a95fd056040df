#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "hash/c4.h"
#include "hash/xxh128.h"

namespace tarnlow::hash {
namespace {

// Values from the reference tool's hashers (ascmhl.hasher.C4, and
// xxhash.xxh3_128 as it uses it).
TEST(Hashes, AgreeWithTheReferenceTool) {
  EXPECT_EQ(
      c4_id(""),
      "c459dsjfscH38cYeXXYogktxf4Cd9ibshE3BHUo6a58hBXmRQdZrAkZzsWcbWtDg5oQstpDuni4Hirj75GEmTc1sFT");
  EXPECT_EQ(
      c4_id("Tarnlow"),
      "c42A8D68ATyRXwgdtxMyc4MR77wC2yUxBUiNH1iGxRTWiB5d8SQv6BE8rNnWMBuDVHEzYh9JD9W9tXKgdhdke9i1KP");
  EXPECT_EQ(xxh128_hex(""), "99aa06d3014798d86001c324468d497f");
  EXPECT_EQ(xxh128_hex("Tarnlow"), "8b5a4b843cc89ef39eedd8dfa81e7f7a");
  // Fed in pieces as a read gives them: the same as whole.
  std::string big(3 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  Xxh128 pieces;
  for (std::size_t at = 0; at < big.size(); at += 1 << 20) pieces.update(big.data() + at, 1 << 20);
  EXPECT_EQ(pieces.hex(), xxh128_hex(big));
}

}  // namespace
}  // namespace tarnlow::hash
