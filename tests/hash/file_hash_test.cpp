/*
 * Checks the SHA-256 fingerprints of files against digests that OpenSSL computes from the same
 * bytes in memory. Files of chosen sizes are written to a temporary folder and hashed three ways:
 * the first 131072 bytes, the whole file, and the whole file with the cache bypassed. Failures
 * must come back as a status with the path in its message.
 */
#include "hash/file_hash.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <string>

#include "support/fixtures.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tarnlow::hash {
namespace {

using tarnlow::testing::TempDir;
using tarnlow::testing::write_file;

// An independent digest of bytes in memory, through OpenSSL's one-shot call.
std::string reference_sha256(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string hex;
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char b : digest) {
    // High half first: the byte 0xe3 becomes e, then 3.
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

TEST(Fingerprint, HeaderAndFullDigestsOverSizesAroundTheChunks) {
  TempDir dir;
  struct Case {
    const char* name;
    std::size_t size;
  };
  // One byte either side of 131072 catches a header limit that is off by one. The large file ends
  // 17 bytes past 3 MiB, so its last read is a short one.
  const Case cases[] = {
      {"empty", 0},       {"one", 1},           {"chunk", 65536},           {"header-1", 131071},
      {"header", 131072}, {"header+1", 131073}, {"large", 3 * 1048576 + 17}};
  for (const auto& c : cases) {
    std::string bytes(c.size, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>((i * 131 + 7) % 251);
    const auto path = dir / c.name;
    write_file(path, bytes);
    std::string header, full;
    ASSERT_TRUE(get_header_hash(path, &header).is_ok());
    ASSERT_TRUE(get_full_hash(path, &full).is_ok());
    EXPECT_EQ(full, reference_sha256(bytes)) << c.name;
    EXPECT_EQ(header, reference_sha256(std::string_view(bytes).substr(0, 131072))) << c.name;
    // A file no longer than the header limit is hashed whole both times.
    if (c.size <= 131072) {
      EXPECT_EQ(header, full) << c.name;
    }
    std::string uncached;
    ASSERT_TRUE(hash_file(path,
                          {.chunk_size = 1 << 20,
                           .limit = 0,
                           .bypass_cache = true,
                           .cancel = {},
                           .read_so_far = {}},
                          &uncached)
                    .is_ok());
    EXPECT_EQ(uncached, full) << c.name;
  }
  std::string empty;
  ASSERT_TRUE(get_full_hash(dir / "empty", &empty).is_ok());
  EXPECT_EQ(empty, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Fingerprint, AMissingFileOrAFolderIsAnErrorNamingThePath) {
  TempDir dir;
  // Filled beforehand to show that a failed call empties the output.
  std::string hex = "stale";
  const Status missing = get_full_hash(dir / "gone.jpg", &hex);
  EXPECT_FALSE(missing.is_ok());
  EXPECT_THAT(missing.message(), tarnlow::testing::SaysNotFound());
  EXPECT_THAT(missing.message(), ::testing::HasSubstr("gone.jpg"));
  EXPECT_TRUE(hex.empty());
  EXPECT_FALSE(get_header_hash(dir.path(), &hex).is_ok());
}

}  // namespace
}  // namespace tarnlow::hash
