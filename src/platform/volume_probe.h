// Which volume a path lies on: its mount, its device, and the file system's
// own label and UUID. Two cards are often both "EOS_DIGITAL" and a desktop
// mounts the second at ".../EOS_DIGITAL1", so neither the folder's name nor
// the mount (whose id Linux reuses) tells one card from another.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnlow::platform {

struct VolumeProbe {
  // The file system's own label (empty when it has none), as libblkid reads
  // it; meaningful only when read is true.
  std::string label;
  // The file system's UUID, or the FAT/exFAT serial that libblkid reports
  // as one ("EBF8-F641"); Windows: the volume serial. Empty when unknown.
  std::string uuid;
  std::string device;   // the block device behind the mount ("/dev/loop3"); empty if none
  std::string fs_type;  // the file system's ("exfat") when read, else the mount's ("tmpfs")
  std::filesystem::path mount_point;
  std::uint64_t st_dev = 0;  // of the path probed; 0 where unknown (Windows)
  // Linux: the mount's id in /proc/self/mountinfo, reused once it is gone.
  std::string mount_id;
  // The folder of its file system the mount shows: "/" unless a folder was
  // bind-mounted.
  std::filesystem::path mount_root = "/";
  // True when label, uuid and fs_type are the volume's own, read from its
  // device (or from udev's record of it); false where no block device stands
  // behind the mount (tmpfs, plain FUSE) or it could not be read.
  bool read = false;
};

// The volume holding path (need not be a mount point): its mount (from
// /proc/self/mountinfo, the longest mount point containing the resolved
// path, the last mount over it) and, where a block device stands behind it,
// what libblkid reads of it (the superblock only, no cache file; udev's
// records where the device cannot be opened). nullopt when path cannot be
// stat'ed. Blocks for a stat and, for a block device, a read of its first
// blocks: moments, fit to call a few times per card.
std::optional<VolumeProbe> probe_volume(const std::filesystem::path& path);

}  // namespace tarnlow::platform
