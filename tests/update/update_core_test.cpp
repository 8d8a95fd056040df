// The update check's judgements without a network: which versions are
// newer, and what a manifest says (or why it says nothing).
#include <gtest/gtest.h>

#include <string>

#include "update/manifest.h"
#include "update/version_compare.h"

namespace tarnlow::update {
namespace {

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

constexpr std::string_view kOrigin = "https://updates.example.org";

TEST(Manifest, MembersWithTheirDefaultsAndTheVersionTrimmed) {
  const ManifestResult full = parse_manifest(
      R"({"version": " 1.4.0 ", "download_url": "https://a.example/page",
          "installer_url": "https://a.example/setup.exe",
          "mac_installer_url": "https://a.example/mac.zip", "notes": [1, 2]})",
      kOrigin);
  ASSERT_TRUE(full.manifest) << full.error;
  EXPECT_EQ(full.manifest->version, "1.4.0");
  EXPECT_EQ(full.manifest->download_url, "https://a.example/page");
  EXPECT_EQ(full.manifest->installer_url, "https://a.example/setup.exe");
  EXPECT_EQ(full.manifest->mac_installer_url, "https://a.example/mac.zip");

  const ManifestResult bare = parse_manifest("{}", kOrigin);
  ASSERT_TRUE(bare.manifest) << bare.error;
  EXPECT_EQ(bare.manifest->version, "");
  EXPECT_EQ(bare.manifest->download_url, "https://updates.example.org/tarnlow");
  EXPECT_EQ(bare.manifest->installer_url, "https://updates.example.org/Tarnlow_Setup.exe");
  EXPECT_EQ(bare.manifest->mac_installer_url, "https://updates.example.org/Tarnlow_macOS.zip");
}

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
    const ManifestResult result = parse_manifest(c.body, kOrigin);
    EXPECT_FALSE(result.manifest) << c.body;
    EXPECT_EQ(result.error.rfind(c.error, 0), 0u) << c.body << " -> " << result.error;
  }
  EXPECT_TRUE(is_https_url("HTTPS://Example.org/a?b=c"));
}

}  // namespace
}  // namespace tarnlow::update
