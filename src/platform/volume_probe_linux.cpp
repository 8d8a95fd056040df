#include <blkid/blkid.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "base/file_io.h"
#include "platform/internal/mounts_linux.h"
#include "platform/platform_logic.h"
#include "platform/volume_probe.h"

namespace tarnlow::platform {
namespace {

static_assert(sizeof(dev_t) <= sizeof(std::uint64_t));

struct BlockDevice {
  std::string path;
  dev_t number = 0;
};

std::optional<BlockDevice> block_device(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
  return BlockDevice{path, st.st_rdev};
}

// The mount's source when it names a block device (kernel file systems,
// fuseblk drivers), else the block device its files' st_dev is (the
// source of a FUSE mount is a free-form name).
std::optional<BlockDevice> device_behind(const MountEntry& mount) {
  if (mount.source.starts_with('/')) {
    if (auto device = block_device(mount.source)) return device;
  }
  const auto number = static_cast<dev_t>(linux_device_number(mount.device));
  if (::major(number) == 0) return std::nullopt;  // anonymous: tmpfs, FUSE, overlay
  std::ifstream uevent("/sys/dev/block/" + mount.device + "/uevent");
  for (std::string line; std::getline(uevent, line);) {
    if (!line.starts_with("DEVNAME=")) continue;
    auto device = block_device("/dev/" + line.substr(8));
    if (device && device->number == number) return device;
  }
  return std::nullopt;
}

struct ProbeDeleter {
  void operator()(blkid_probe probe) const { blkid_free_probe(probe); }
};

// The superblock only: no partitions, no cache file.
bool read_superblock(const std::string& device, VolumeProbe* volume) {
  std::unique_ptr<std::remove_pointer_t<blkid_probe>, ProbeDeleter> probe(
      blkid_new_probe_from_filename(device.c_str()));
  if (!probe) return false;  // cannot be opened (a user not in the "disk" group)
  blkid_probe_enable_partitions(probe.get(), 0);
  blkid_probe_enable_superblocks(probe.get(), 1);
  blkid_probe_set_superblocks_flags(probe.get(),
                                    BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE);
  // Only the file systems a mounted drive holds: every other signature
  // (RAID members, swap, crypto headers: a hundred kinds) is a read and a
  // seek each, milliseconds a card.
  static const char* kMountable[] = {"exfat", "vfat",    "ntfs", "hfsplus", "hfs",  "apfs",
                                     "ext2",  "ext3",    "ext4", "btrfs",   "xfs",  "f2fs",
                                     "udf",   "iso9660", "jfs",  "nilfs2",  nullptr};
  blkid_probe_filter_superblocks_type(probe.get(), BLKID_FLTR_ONLYIN,
                                      const_cast<char**>(kMountable));
  // 1: no file system known to libblkid; -2: more than one claims the
  // device. Neither names the volume.
  if (blkid_do_safeprobe(probe.get()) != 0) return false;
  const auto value = [&](const char* name) {
    const char* data = nullptr;
    std::size_t length = 0;
    if (blkid_probe_lookup_value(probe.get(), name, &data, &length) != 0 || data == nullptr) {
      return std::string();
    }
    // The length counts the terminating zero.
    return std::string(data, length > 0 && data[length - 1] == '\0' ? length - 1 : length);
  };
  volume->label = value("LABEL");
  volume->uuid = value("UUID");
  if (auto type = value("TYPE"); !type.empty()) volume->fs_type = std::move(type);
  return true;
}

// udev's database entry of the device, readable by every user.
bool read_udev_data(dev_t number, const std::filesystem::path& udev_data, VolumeProbe* volume) {
  std::string text;
  const auto path =
      udev_data / ("b" + std::to_string(::major(number)) + ":" + std::to_string(::minor(number)));
  if (!read_whole_file(path, &text).is_ok()) return false;
  bool has_type = false;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.starts_with("E:ID_FS_LABEL_ENC=")) {
      volume->label = decode_udev_name(line.substr(18));
    } else if (line.starts_with("E:ID_FS_UUID_ENC=")) {
      volume->uuid = decode_udev_name(line.substr(17));
    } else if (line.starts_with("E:ID_FS_TYPE=") && line.size() > 13) {
      volume->fs_type = std::string(line.substr(13));
      has_type = true;
    }
  }
  return has_type;  // udev probed the device and found a file system
}

// The name of the link under folder whose device is number.
std::optional<std::string> link_to(const std::filesystem::path& folder, dev_t number) {
  std::error_code ec;
  for (const auto& link : std::filesystem::directory_iterator(folder, ec)) {
    auto device = block_device(link.path().string());
    if (device && device->number == number)
      return decode_udev_name(link.path().filename().string());
  }
  return std::nullopt;
}

}  // namespace

std::vector<MountEntry> current_mounts() {
  std::string text;
  const Status read = read_whole_file("/proc/self/mountinfo", &text);
  if (!read.is_ok()) throw std::runtime_error(read.message());
  return parse_mountinfo(text);
}

VolumeProbe probe_mount(const MountEntry& mount, const std::filesystem::path& udev_data,
                        const std::filesystem::path& disk_links) {
  VolumeProbe volume;
  volume.fs_type = mount.fs_type;
  volume.mount_point = mount.mount_point;
  volume.mount_root = mount.root;
  volume.mount_id = mount.id;
  volume.st_dev = linux_device_number(mount.device);
  const auto device = device_behind(mount);
  if (!device) return volume;
  volume.device = device->path;
  if (read_superblock(device->path, &volume) ||
      read_udev_data(device->number, udev_data, &volume)) {
    volume.read = true;
    return volume;
  }
  // Only udev's links are left. Two cards of one label share one
  // by-label link, so a label is taken only from a link to this device.
  if (auto uuid = link_to(disk_links / "by-uuid", device->number)) volume.uuid = std::move(*uuid);
  if (auto label = link_to(disk_links / "by-label", device->number)) {
    volume.label = std::move(*label);
    volume.read = true;
  }
  return volume;
}

std::optional<VolumeProbe> probe_volume(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::canonical(path, ec);
  if (ec) resolved = std::filesystem::absolute(path, ec).lexically_normal();
  VolumeProbe volume;
  try {
    const auto mounts = current_mounts();
    if (const auto held = mount_holding(mounts, resolved)) volume = probe_mount(mounts[*held]);
  } catch (const std::exception&) {
    // No mount table (an unusual sandbox): the stat's device is all there is.
  }
  volume.st_dev = st.st_dev;
  return volume;
}

}  // namespace tarnlow::platform
