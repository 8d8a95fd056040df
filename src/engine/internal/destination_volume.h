// Which drive a destination's folder lies on, so that copies never land on
// the system disk in place of a drive that is not there (a mount point left
// empty, a folder under /media whose drive is out) and never on the card.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "offload/offload_record.h"
#include "platform/volume_probe.h"

namespace tarnlow::engine::internal {

using offload::DestinationVolume;

// Why a destination's folder must not be used now.
struct VolumeProblem {
  enum class Kind { kNone, kOnTheCard, kDriveMissing };
  Kind kind = Kind::kNone;
  std::string message;  // an ERROR line that names the folder
};

// Where a folder lies within its file system, whichever mount shows it: the
// device and the path from the file system's own root (a bind mount of
// a/sub at b puts b at ".../a/sub"). Nothing where its drive cannot be told.
struct PlaceOnVolume {
  std::uint64_t device = 0;
  std::filesystem::path path;
};
std::optional<PlaceOnVolume> place_on_volume(const std::filesystem::path& folder,
                                             const std::optional<platform::VolumeProbe>& drive);

// The drive a folder lies on, or would be made on: that of its nearest
// existing folder.
std::optional<platform::VolumeProbe> probe_folder(const std::filesystem::path& folder);

// What keeps the destination folder base from being used now, as far as
// its drive tells: on the card's volume, under an unmounted fstab mount
// point, missing or empty on a media root's own disk. drive: its drive
// (probe_folder); card: the card's; *now: the destination's drive as the
// record keeps it.
VolumeProblem volume_problem(const std::filesystem::path& base,
                             const std::optional<platform::VolumeProbe>& drive,
                             const std::optional<platform::VolumeProbe>& card,
                             std::optional<DestinationVolume>* now);

// Whether the destination is still on the drive the record saw it on last
// (before), now being where volume_problem() found it.
VolumeProblem moved_problem(const std::filesystem::path& base, const DestinationVolume& before,
                            const DestinationVolume& now);

}  // namespace tarnlow::engine::internal
