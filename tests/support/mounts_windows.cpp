// Windows has no tmpfs and no FUSE: a scratch "mount" is a plain folder, and
// the tests that need a real one skip (TARNLOW_REQUIRE_FUSE,
// TARNLOW_REQUIRE_SCRATCH_MOUNT) before they would make one.
#include <random>
#include <stdexcept>
#include <system_error>

#include "support/faulty_mount.h"
#include "support/fuse_mount.h"
#include "support/scratch_mount.h"

namespace tarnlow::testing {

ScratchMount::ScratchMount(std::size_t) {
  std::random_device random;
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const auto candidate = std::filesystem::temp_directory_path() /
                           ("tarnlow-mnt-" + std::to_string(random()) + std::to_string(random()));
    if (std::filesystem::create_directory(candidate)) path_ = candidate;
  }
  if (path_.empty()) throw std::runtime_error("cannot make a scratch folder");
}

ScratchMount::~ScratchMount() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void ScratchMount::make_read_only() {
  throw std::logic_error("no read-only folder on Windows: Wine enforces no permissions");
}

void ScratchMount::fill() { throw std::logic_error("fill() needs a mounted tmpfs"); }

FuseMount::FuseMount(const std::vector<std::string>&, std::filesystem::path point,
                     std::chrono::seconds)
    : point_(std::move(point)) {
  throw std::logic_error(FaultyMount::unavailable());
}

FuseMount::~FuseMount() = default;

void FuseMount::kill_driver() {}

bool is_mounted(const std::filesystem::path&) { return false; }

}  // namespace tarnlow::testing
