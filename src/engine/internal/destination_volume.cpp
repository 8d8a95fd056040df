#include "engine/internal/destination_volume.h"

#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/file_io.h"
#include "engine/file_walk.h"

namespace tarnlow::engine::internal {
namespace {

bool present(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::filesystem::path nearest_existing(std::filesystem::path folder) {
  folder = std::filesystem::absolute(folder).lexically_normal();
  while (!present(folder) && folder.has_relative_path()) folder = folder.parent_path();
  return folder;
}

// Where desktops mount removable drives: a folder made under one of these
// without its drive lands on the system disk.
std::vector<std::filesystem::path> media_roots() {
#if defined(__APPLE__)
  return {"/Volumes"};
#elif defined(_WIN32)
  return {};
#else
  return {"/media", "/run/media", "/mnt"};
#endif
}

// The mount points /etc/fstab names (a NAS share, a second disk): one that
// is not mounted now is an empty folder on the system disk.
std::vector<std::filesystem::path> fstab_mount_points() {
  std::vector<std::filesystem::path> points;
#if !defined(_WIN32) && !defined(__APPLE__)
  std::ifstream fstab("/etc/fstab");
  std::string line;
  while (std::getline(fstab, line)) {
    std::istringstream fields(line);
    std::string source;
    std::string point;
    if (!(fields >> source >> point) || source.starts_with('#')) continue;
    if (point.starts_with('/') && point != "/") points.emplace_back(point);
  }
#endif
  return points;
}

VolumeProblem missing(std::string message) {
  return {VolumeProblem::Kind::kDriveMissing, std::move(message)};
}

bool under(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const auto relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

// Another drive mounted where the old one was, holding the destination and
// its files: the archive moved to a new drive, taken as it is.
bool replaced_drive(const std::filesystem::path& folder, const std::filesystem::path& existing,
                    const std::filesystem::path& old_point) {
  const auto at_old_point = platform::probe_volume(old_point);
  std::error_code ec;
  return at_old_point && at_old_point->mount_point == old_point && existing == folder &&
         !std::filesystem::is_empty(folder, ec) && !ec;
}

}  // namespace

std::optional<platform::VolumeProbe> probe_folder(const std::filesystem::path& folder) {
  return platform::probe_volume(nearest_existing(std::filesystem::absolute(folder)));
}

std::optional<PlaceOnVolume> place_on_volume(const std::filesystem::path& folder,
                                             const std::optional<platform::VolumeProbe>& volume) {
  const std::filesystem::path resolved = resolved_path(folder);
  if (resolved.empty() || !volume || volume->st_dev == 0) return std::nullopt;
  return PlaceOnVolume{
      .device = volume->st_dev,
      .path = (volume->mount_root / resolved.lexically_relative(volume->mount_point))
                  .lexically_normal()};
}

VolumeProblem moved_problem(const std::filesystem::path& base, const DestinationVolume& before,
                            const DestinationVolume& now) {
  const bool moved =
      !before.uuid.empty() ? before.uuid != now.uuid : before.mount_point != now.mount_point;
  const std::filesystem::path absolute = std::filesystem::absolute(base).lexically_normal();
  if (moved &&
      !replaced_drive(absolute, nearest_existing(absolute), utf8_path(before.mount_point))) {
    return missing(fmt::format(
        "Destination {} is not on the drive it was on when it was last used ({}): that drive "
        "seems to be missing. Nothing is copied there.",
        base.string(), before.mount_point));
  }
  return {};
}

VolumeProblem volume_problem(const std::filesystem::path& base,
                             const std::optional<platform::VolumeProbe>& volume,
                             const std::optional<platform::VolumeProbe>& card,
                             std::optional<DestinationVolume>* now) {
  const std::filesystem::path absolute = std::filesystem::absolute(base).lexically_normal();
  const std::filesystem::path existing = nearest_existing(absolute);
  if (!volume) return {};
  now->emplace(
      DestinationVolume{.uuid = volume->uuid, .mount_point = volume->mount_point.generic_string()});
  // The card through another path (a bind mount, a second mount of its
  // device): a copy there is written onto the card itself. Only where the
  // card is a whole volume: a folder standing in for one (a test's card)
  // shares its disk with everything else.
  if (card && card->mount_root == "/" && (card->st_dev != 0 || !card->uuid.empty()) &&
      ((card->st_dev != 0 && card->st_dev == volume->st_dev) ||
       (!card->uuid.empty() && card->uuid == volume->uuid))) {
    return {VolumeProblem::Kind::kOnTheCard,
            fmt::format("Destination {} lies on the card itself ({}): nothing is copied there.",
                        base.string(), volume->mount_point.string())};
  }
  for (const auto& point : fstab_mount_points()) {
    if (absolute != point && !under(absolute, point)) continue;
    const auto at_point = platform::probe_volume(nearest_existing(point));
    if (at_point && at_point->mount_point != point) {
      return missing(fmt::format(
          "Destination {} lies under {}, which is not mounted: the drive seems to be missing. "
          "Nothing is copied there.",
          base.string(), point.string()));
    }
  }
  // Under a media root, on the media root's own disk: missing, or an empty
  // folder where a drive is mounted when it is there.
  std::error_code ec;
  const bool missing_or_empty = existing != absolute || std::filesystem::is_empty(absolute, ec);
  for (const auto& root : media_roots()) {
    if (!missing_or_empty || !under(absolute, root) || !present(root)) continue;
    const auto root_volume = platform::probe_volume(root);
    if (root_volume && root_volume->mount_point == volume->mount_point) {
      return missing(fmt::format(
          "Destination {} is not on a drive of its own but on the disk of {}: the drive it "
          "belongs on seems to be missing. Nothing is copied there.",
          base.string(), root.string()));
    }
  }
  return {};
}

}  // namespace tarnlow::engine::internal
