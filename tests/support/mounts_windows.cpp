// Windows has no tmpfs and no FUSE: a scratch "mount" is a plain folder, and
// the tests that need a real one skip (TARNLOW_REQUIRE_FUSE,
// TARNLOW_SKIP_ON_WINDOWS, or on !mounted()) before they would use one.
#include <stdexcept>
#include <system_error>

#include "support/faulty_mount.h"
#include "support/fuse_mount.h"
#include "support/scratch_mount.h"
#include "support/temp_dir.h"

namespace tarnlow::testing {

ScratchMount::ScratchMount(std::size_t) : path_(make_unique_folder("tarnlow-mnt-")) {}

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
