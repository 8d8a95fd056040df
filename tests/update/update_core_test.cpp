// The update check's judgements without a network: which versions are
// newer, and what a manifest says (or why it says nothing).
#include <gtest/gtest.h>

#include <string>

#include "update/download_progress.h"
#include "update/manifest.h"
#include "update/version_compare.h"

namespace tarnlow::update {
namespace {

// Versions compare number by number from the left, so 1.3.10 beats 1.3.2 because 10 > 2, where
// text would put "1" before "2". When the numbers run out, the longer version is the higher. A
// malformed text on either side gives false: if only "1.3-rc" counted as 0.0.0, "2.0" would be
// newer than it. The two long rows need a comparison that neither overflows nor falls back to
// text: twenty nines are one less than a 1 with twenty zeros, though "9" sorts after "1".
TEST(VersionCompare, IntegersFromTheLeftAndTheShorterLower) {
  const struct {
    const char* latest;
    const char* current;
    bool newer;
  } cases[] = {
      {"1.3.10", "1.3.2", true},  // integers, not text
      {"1.4", "1.3.2", true},
      {"1.3.2.1", "1.3.2", true},
      {"2.0.0", "1.3.2", true},
      {"1.3.0", "1.3", true},  // the beginning of the other is lower
      {"1.3", "1.3.2", false},
      {"1.2.9", "1.3.2", false},
      {"1.3.2", "1.3.2", false},
      {"1.3.02", "1.3.2", false},  // another text, the same number
      {"01.4", "1.3.2", true},
      {"1.99999999999999999999999", "1.3.2", true},  // beyond 64 bits
      {"1.3.99999999999999999999", "1.3.100000000000000000000", false},
      {"2.0-beta", "1.3.2", false},  // not an integer: both count as 0.0.0
      {"2.0", "1.3-rc", false},
      {"", "1.3.2", false},
      {"1..4", "1.3.2", false},
      {"1.4.", "1.3.2", false},
      {"+2", "1.3.2", false},
      {" 1.4", "1.3.2", false},  // the manifest trims; the comparison does not
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_newer_version(c.latest, c.current), c.newer) << c.latest << " vs " << c.current;
  }
}

// Without a trailing slash: the default addresses below are this text followed by a path that
// starts with one.
constexpr std::string_view kOrigin = "https://updates.example.org";

// The trim matters to the next step, since is_newer_version gives false for " 1.4". The array
// under "notes" shows that an unknown member is ignored, whatever its type.
TEST(Manifest, MembersWithTheirDefaultsAndTheVersionTrimmed) {
  UpdateManifest full;
  const Status read_full = parse_manifest(
      R"({"version": " 1.4.0 ", "download_url": "https://a.example/page",
          "installer_url": "https://a.example/setup.exe",
          "mac_installer_url": "https://a.example/mac.zip", "notes": [1, 2]})",
      kOrigin, &full);
  ASSERT_TRUE(read_full.is_ok()) << read_full.message();
  EXPECT_EQ(full.version, "1.4.0");
  EXPECT_EQ(full.download_url, "https://a.example/page");
  EXPECT_EQ(full.installer_url, "https://a.example/setup.exe");
  EXPECT_EQ(full.mac_installer_url, "https://a.example/mac.zip");

  // An empty object is a valid manifest. Its version stays "", which is_newer_version never finds
  // newer than 1.3.2, and the addresses are built from the origin.
  UpdateManifest bare;
  const Status read_bare = parse_manifest("{}", kOrigin, &bare);
  ASSERT_TRUE(read_bare.is_ok()) << read_bare.message();
  EXPECT_EQ(bare.version, "");
  EXPECT_EQ(bare.download_url, "https://updates.example.org/tarnlow");
  EXPECT_EQ(bare.installer_url, "https://updates.example.org/Tarnlow_Setup.exe");
  EXPECT_EQ(bare.mac_installer_url, "https://updates.example.org/Tarnlow_macOS.zip");
}

// A missing member takes its default, but one that is present with the wrong type, null included,
// is an error. In the byte rows a hex escape takes in every hex digit after it, so the character
// following \xff or \xfe must not be one.
TEST(Manifest, WhatIsNoManifestSaysWhy) {
  const struct {
    std::string body;
    const char* error;
  } cases[] = {
      {"[1, 2]", "the manifest is not a JSON object"},
      {"\"1.4\"", "the manifest is not a JSON object"},
      {"{\"version\": ", "the manifest is not JSON"},
      {"<html>404</html>", "the manifest is not JSON"},
      {"{\"version\": \"1.4\xff\"}", "the manifest is not UTF-8 text"},
      {"\xfe\xff{}", "the manifest is not UTF-8 text"},
      {R"({"version": 1.4})", "the manifest's \"version\" is not text"},
      {R"({"version": null})", "the manifest's \"version\" is not text"},
      {R"({"version": "1.4", "download_url": "http://a.example/x"})",
       "the manifest's \"download_url\" is not an https address"},
      {R"({"version": "1.4", "installer_url": "file:///etc/passwd"})",
       "the manifest's \"installer_url\" is not an https address"},
      {R"({"version": "1.4", "mac_installer_url": 7})",
       "the manifest's \"mac_installer_url\" is not an https address"},
      {R"({"version": "1.4", "download_url": "https:///path"})",
       "the manifest's \"download_url\" is not an https address"},
      {R"({"version": "1.4", "download_url": "https://a.example/x y"})",
       "the manifest's \"download_url\" is not an https address"},
  };
  for (const auto& c : cases) {
    UpdateManifest manifest;
    const Status result = parse_manifest(c.body, kOrigin, &manifest);
    EXPECT_FALSE(result.is_ok()) << c.body;
    EXPECT_EQ(result.code(), StatusCode::kBadData) << c.body;
    // rfind from position 0 matches only at the start, so the parser may add detail after the
    // expected words.
    EXPECT_EQ(result.message().rfind(c.error, 0), 0u) << c.body << " -> " << result.message();
  }
  EXPECT_TRUE(is_https_url("HTTPS://Example.org/a?b=c"));
}

// A total of 0 means the size is unknown: the text has no percentage and the bar gets -1.
// Otherwise the percentage is rounded down, as 65536 * 100 / 500000 = 13.1 gives 13, and so are
// the sizes, in units of 1048576 bytes. In the last row 2^62 * 100 / 50 is 2^63, which is held at
// the largest 32-bit int in both the text and the number.
TEST(DownloadProgress, TextsAndBarByTheKnownSize) {
  const struct {
    std::uint64_t downloaded, total;
    const char* text;
    int percent;
  } cases[] = {
      {0, 0, "Downloading update: 0MB", -1},
      {65536, 0, "Downloading update: 0MB", -1},
      {3 * 1048576 + 5, 0, "Downloading update: 3MB", -1},
      {65536, 500000, "Downloading update: 13% (0MB / 0MB)", 13},  // under 1 MiB
      {500000, 500000, "Downloading update: 100% (0MB / 0MB)", 100},
      {1048575, 2097152, "Downloading update: 49% (0MB / 2MB)", 49},  // rounded down
      {268435456, 268435456, "Downloading update: 100% (256MB / 256MB)", 100},
      // Sizes whose hundredfold does not fit in 64 bits.
      {(std::uint64_t{1} << 62), (std::uint64_t{1} << 63),
       "Downloading update: 50% (4398046511104MB / 8796093022208MB)", 50},
      {2000000, 1000000, "Downloading update: 200% (1MB / 0MB)", 200},  // more than announced
      {(std::uint64_t{1} << 62), 50, "Downloading update: 2147483647% (4398046511104MB / 0MB)",
       2147483647},
  };
  for (const auto& c : cases) {
    const DownloadProgress progress = download_progress(c.downloaded, c.total);
    EXPECT_EQ(progress.text, c.text);
    EXPECT_EQ(progress.percent, c.percent) << c.text;
  }
}

// No header at all gives 0, which download_progress takes as an unknown size. A header that is
// there but empty, signed, fractional or too large for 64 bits is a failure, not 0.
TEST(DownloadProgress, ContentLengthIsAWholeNumberOrAFailure) {
  EXPECT_EQ(content_length(std::nullopt), 0u);
  EXPECT_EQ(content_length("1048576"), 1048576u);
  EXPECT_EQ(content_length(" 42 "), 42u);
  for (const char* bad : {"", "abc", "-1", "1.5", "12abc", "99999999999999999999999"}) {
    EXPECT_FALSE(content_length(std::string_view(bad))) << bad;
  }
}

}  // namespace
}  // namespace tarnlow::update
