// A failing card: the faulty FUSE file system (faulty_fs.cpp) mounted over
// a folder of files, for as long as the object lives.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/fuse_mount.h"

namespace tarnlow::testing {

class FaultyMount {
 public:
  // Mounts program's mirror of backing at point (created when missing);
  // throws when it does not come up. A rate above 0 holds every read of the
  // mount to that many bytes a second.
  FaultyMount(const std::filesystem::path& program, const std::filesystem::path& backing,
              const std::filesystem::path& point, double bytes_per_second = 0)
      : mount_(bytes_per_second > 0
                   ? std::vector<std::string>{program.string(), backing.string(), point.string(),
                                              std::to_string(bytes_per_second)}
                   : std::vector<std::string>{program.string(), backing.string(), point.string()},
               point) {}

  // Why such a mount cannot be made here (no /dev/fuse, not root), or empty.
  static std::string unavailable();

 private:
  FuseMount mount_;
};

// prefix and six random letters or digits: a volume label no other test or
// run uses at the same time.
std::string unique_label(const char* prefix);

}  // namespace tarnlow::testing

// Skips without FUSE, except in CI, where its absence fails; Windows has
// none, so there the test is always skipped.
#ifdef _WIN32
#define TARNLOW_REQUIRE_FUSE() GTEST_SKIP() << ::tarnlow::testing::FaultyMount::unavailable()
#define TARNLOW_FAULTY_FS ""
#else
#define TARNLOW_REQUIRE_FUSE() \
  TARNLOW_REQUIRE_AVAILABLE(::tarnlow::testing::FaultyMount::unavailable())
#endif
