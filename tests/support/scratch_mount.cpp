/*
 * Builds a folder with a tmpfs on it where mounting is allowed, and remembers in mounted_ which of
 * the two it got. That flag decides how the folder is made read-only, whether it can be filled and
 * whether it must be unmounted before removal.
 */
#include "support/scratch_mount.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "support/temp_dir.h"

namespace tarnlow::testing {

ScratchMount::ScratchMount(std::size_t size_bytes) {
  path_ = make_unique_folder("tarnlow-mnt-");
  const std::string options = "size=" + std::to_string(size_bytes) + ",mode=0755";
  mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

ScratchMount::~ScratchMount() {
  // MNT_DETACH takes the mount away even while a file on it is open.
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  std::error_code ec;
  // In the unmounted case make_read_only took the owner's write bit away, and removing entries
  // needs it back.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void ScratchMount::make_read_only() {
  if (mounted_) {
    if (::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      throw std::system_error(errno, std::generic_category(), "remount read-only");
    }
    return;
  }
  // Root ignores permission bits, so clearing them would stop nothing.
  if (::geteuid() == 0) throw std::runtime_error("root without mount rights: no read-only folder");
  std::filesystem::permissions(
      path_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
}

void ScratchMount::fill() {
  // Without the tmpfs the loops below would fill the disk that holds the temporary folder.
  if (!mounted_) throw std::runtime_error("fill() needs a mounted tmpfs");
  const auto filler = path_ / "filler";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open filler");
  const std::vector<char> block(4096, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  // Take the last partial block too.
  while (::write(fd, block.data(), 1) > 0) {
  }
  ::close(fd);
}

}  // namespace tarnlow::testing
