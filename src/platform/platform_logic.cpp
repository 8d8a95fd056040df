#include "platform/platform_logic.h"

#include <algorithm>

#include <fmt/format.h>

#include <system_error>

#include "log/log.h"
#include "platform/internal/process.h"

namespace tarnlow::platform {

bool run_eject_tool(const std::string& path, const std::vector<std::string>& argv) {
  ProcessResult result;
  std::string error;
  // Two failures are kept apart: the tool could not be run, which leaves only error to report, or
  // it ran and ended with a nonzero code, where its stderr explains why.
  if (!run_process(argv, {}, &result, &error)) {
    log::platform().error("Exception during eject for {}: {}", path, error);
    return false;
  }
  if (result.exit_code != 0) {
    log::platform().error("Failed to eject drive {}. Output: {}", path, result.err);
    return false;
  }
  log::platform().info("Successfully ejected drive: {}", path);
  return true;
}

std::optional<DriveMatch> match_label(const std::string& source_path, const std::string& label,
                                      const settings::Json& target_drives) {
  // Settings that are not an object configure no drives, so they match nothing. The label must
  // equal a key exactly, including case.
  if (!target_drives.is_object()) return std::nullopt;
  const auto found = target_drives.find(label);
  if (found == target_drives.end()) return std::nullopt;
  // The last member starts empty; linux_connected_drives sets the identity on the match it gets
  // back.
  return DriveMatch{source_path, label, *found, {}};
}

std::vector<DriveMatch> mac_connected_drives(const std::filesystem::path& volumes_root,
                                             const settings::Json& target_drives) {
  std::vector<DriveMatch> drives;
  std::error_code ec;
  // A missing root gives an empty list, whereas a root that exists but cannot be opened throws
  // from the iterator below.
  if (!std::filesystem::exists(volumes_root, ec)) return drives;
  for (const auto& entry : std::filesystem::directory_iterator(volumes_root)) {
    std::error_code type_ec;
    // The start-up disk appears as a link; files are never volumes.
    if (entry.is_symlink(type_ec) || !entry.is_directory(type_ec)) continue;
    const std::string name = entry.path().filename().string();
    if (auto match = match_label(entry.path().string(), name, target_drives)) {
      drives.push_back(std::move(*match));
    }
  }
  return drives;
}

// Compares whole components, not characters, so /Volumes2/CARD is not below /Volumes. The
// comparison is purely textual: links and ".." are not resolved, and the path need not exist.
std::optional<std::string> label_below(const std::filesystem::path& path,
                                       const std::filesystem::path& volumes_root) {
  auto part = path.begin();
  for (const auto& root_part : volumes_root) {
    if (part == path.end() || *part != root_part) return std::nullopt;
    ++part;
  }
  // The path was the root itself. With a trailing separator, as in "/Volumes/", the iteration
  // yields one more, empty component, which is not a label either.
  if (part == path.end() || part->empty()) return std::nullopt;
  return part->string();
}

std::vector<DriveMatch> windows_connected_drives(
    std::uint32_t drive_mask,
    const std::function<std::optional<std::string>(const std::string& root)>& label_of,
    const settings::Json& target_drives) {
  std::vector<DriveMatch> drives;
  // Bit 0 stands for A, so a mask of 0x14 (bits 2 and 4) means C and E. The shift sits in the loop
  // header so that a continue cannot skip it and put letter and bit out of step.
  for (char letter = 'A'; letter <= 'Z'; ++letter, drive_mask >>= 1) {
    if ((drive_mask & 1u) == 0) continue;
    const std::string source = std::string(1, letter) + ":";
    try {
      // The lookup gets the root form "E:\", while the match stores the bare "E:" as its source.
      const auto label = label_of(source + "\\");
      if (!label || label->empty()) continue;
      if (auto match = match_label(source, *label, target_drives))
        drives.push_back(std::move(*match));
    } catch (...) {
      // One drive that cannot be asked must not hide the others.
    }
  }
  return drives;
}

std::string windows_volume_root(std::string_view path) {
  auto is_separator = [](char c) { return c == '\\' || c == '/'; };
  // The next n components after prefix, each followed by a separator.
  auto components = [&](std::size_t from, int n) -> std::string {
    // Starting at from keeps the prefix in the result, because the text is cut from position 0.
    // For \\server\share\a with from 2 and n 2, end moves to 9 after "server\" and to 15 after
    // "share\", giving \\server\share\.
    std::size_t end = from;
    for (int i = 0; i < n; ++i) {
      const std::size_t start = end;
      while (end < path.size() && !is_separator(path[end])) ++end;
      // An empty component means the name is incomplete, as in "\\server\", so no root is
      // returned.
      if (end == start) return {};
      if (end < path.size()) ++end;  // its separator
    }
    std::string root(path.substr(0, end));
    if (!is_separator(root.back())) root.push_back('\\');
    return root;
  };
  // The longest prefix is tested first. Under a later, shorter test \\?\UNC\server\share would
  // stop at \\?\UNC\, which names no volume.
  if (path.starts_with("\\\\?\\UNC\\") || path.starts_with("//?/UNC/")) return components(8, 2);
  if (path.starts_with("\\\\?\\") || path.starts_with("//?/")) return components(4, 1);
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) return components(2, 2);
  if (path.size() >= 2 && path[1] == ':') return std::string(path.substr(0, 2)) + "\\";
  return {};
}

std::string windows_drive_text(std::string_view path) {
  // Separators are trimmed from both ends first, so the colon test below sees the drive letter at
  // index 0. Text made only of separators gives an empty result.
  const auto first = path.find_first_not_of("\\/");
  if (first == std::string_view::npos) return {};
  const auto last = path.find_last_not_of("\\/");
  std::string text(path.substr(first, last - first + 1));
  if (text.size() > 2 && text[1] == ':') text.resize(2);
  return text;
}

std::string powershell_literal(std::string_view text) {
  std::string quoted = "'";
  // O'Brien becomes 'O''Brien'. The typographic quotes are three UTF-8 bytes each, so they are
  // recognised and doubled as a whole; doubling single bytes would break the encoding.
  for (std::size_t i = 0; i < text.size(); ++i) {
    // U+2018..U+201B are single quotes to PowerShell as well.
    const std::string_view three = text.substr(i, 3);
    // substr returns fewer than three bytes near the end, hence the size test. The casts are
    // needed because a signed char would make 0x98 negative and the range test fail.
    if (three.size() == 3 && three.starts_with("\xE2\x80") &&
        static_cast<unsigned char>(three[2]) >= 0x98 &&
        static_cast<unsigned char>(three[2]) <= 0x9B) {
      quoted.append(three).append(three);
      // Skips the two remaining bytes; the loop's own step accounts for the third.
      i += 2;
      continue;
    }
    quoted.push_back(text[i]);
    if (text[i] == '\'') quoted.push_back('\'');
  }
  quoted.push_back('\'');
  return quoted;
}

// The drive text enters the script once, as a literal assigned to $drive, and its wildcard
// characters are escaped before the -like match. Shell errors are swallowed because the exit code
// rests on the final Test-Path alone: 0 when the root is gone, 1 when it is still there. Literal
// braces are doubled since fmt reads single ones as placeholders.
std::string windows_eject_script(std::string_view drive_text) {
  return fmt::format(
      R"($drive = {0}
$shell = New-Object -ComObject Shell.Application
$pattern = [System.Management.Automation.WildcardPattern]::Escape($drive) + '*'
$item = $shell.Namespace(17).Items() | Where-Object {{ $_.Path -like $pattern }} | Select-Object -First 1
if ($item) {{
  $verbs = @($item.Verbs() | Where-Object {{ ($_.Name -replace '&', '') -match 'Eject|Auswerfen|Éjecter|Expulsar|Ejetar|Vrijgeven|Disconnect|Entfernen|Safely' }})
  if ($verbs.Count -gt 0) {{
    foreach ($verb in $verbs) {{ try {{ $verb.DoIt() }} catch {{ }} }}
  }} else {{
    try {{ $item.InvokeVerb('Eject') }} catch {{ }}
  }}
  Start-Sleep -Seconds 2
}}
$root = $drive + '\'
if (Test-Path -LiteralPath $root) {{
  ('select volume ' + $drive.TrimEnd(':') + "`n eject") | diskpart | Out-Null
  Start-Sleep -Seconds 1
}}
if (Test-Path -LiteralPath $root) {{ exit 1 }} else {{ exit 0 }}
)",
      powershell_literal(drive_text));
}

std::string windows_command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& arg : argv) {
    if (!line.empty()) line.push_back(' ');
    // An empty argument must be written as "" or it would vanish from the line. That also means
    // line is empty only before the first argument, which the separator test above relies on.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
      line += arg;
      continue;
    }
    line.push_back('"');
    // Backslashes are held back until the next character is known, since they are special only
    // before a quote. In a\"b one is pending at the quote, so 1 * 2 + 1 = 3 are written before it;
    // in "a b\c" the single one stays single.
    std::size_t backslashes = 0;
    for (const char c : arg) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      // Backslashes before a quote are doubled, and the quote escaped.
      line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
      backslashes = 0;
      line.push_back(c);
    }
    line.append(backslashes * 2, '\\');  // before the closing quote
    line.push_back('"');
  }
  return line;
}

namespace {

// "\040" and the other octal escapes of /proc/self/mountinfo.
std::string unescape_mount_field(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // The first digit may be at most 3 so that the value fits in a byte (\377 is 255). \040 gives
    // 0 * 64 + 4 * 8 + 0 = 32, a space. A sequence that is cut short or not octal is copied as it
    // stands.
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// The fields are views into the caller's text and must not outlive it. Runs of spaces produce no
// empty fields.
std::vector<std::string_view> split_spaces(std::string_view line) {
  std::vector<std::string_view> fields;
  while (!line.empty()) {
    const auto start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const auto end = line.find(' ');
    fields.push_back(line.substr(0, end));
    if (end == std::string_view::npos) break;
    line.remove_prefix(end);
  }
  return fields;
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> mounts;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const auto fields = split_spaces(line);
    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (fields.size() < 5 || dash + 2 >= fields.size()) continue;
    mounts.push_back({std::string(fields[0]), unescape_mount_field(fields[dash + 2]),
                      unescape_mount_field(fields[4]), std::string(fields[dash + 1]),
                      unescape_mount_field(fields[3]), std::string(fields[2])});
  }
  return mounts;
}

std::vector<std::filesystem::path> linux_media_roots(const std::string& user) {
  std::vector<std::filesystem::path> roots;
  // A user name that is empty, "." or "..", or that contains a slash would make the joined path
  // name some other folder, so only the general root is used then.
  if (!user.empty() && user.find('/') == std::string::npos && user != "." && user != "..") {
    roots.push_back(std::filesystem::path("/media") / user);
    roots.push_back(std::filesystem::path("/run/media") / user);
  }
  roots.emplace_back("/media");
  return roots;
}

std::optional<std::size_t> mount_holding(const std::vector<MountEntry>& mounts,
                                         const std::filesystem::path& path) {
  std::optional<std::size_t> best;
  std::size_t best_depth = 0;
  for (std::size_t i = 0; i < mounts.size(); ++i) {
    // Component by component: /media/CARD2 is not inside /media/CARD.
    const auto& point = mounts[i].mount_point;
    auto part = path.begin();
    std::size_t depth = 0;
    bool inside = true;
    for (const auto& point_part : point) {
      if (point_part.empty()) continue;  // a trailing separator
      if (part == path.end() || *part != point_part) {
        inside = false;
        break;
      }
      ++part;
      ++depth;
    }
    if (inside && (!best || depth >= best_depth)) {
      best = i;
      best_depth = depth;
    }
  }
  return best;
}

std::uint64_t linux_device_number(std::string_view major_minor) {
  const auto colon = major_minor.find(':');
  if (colon == std::string_view::npos) return 0;
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  const auto digits = [](std::string_view text, std::uint64_t* value) {
    if (text.empty() || text.size() > 10) return false;
    for (const char c : text) {
      if (c < '0' || c > '9') return false;
      *value = *value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return *value <= 0xffffffffu;
  };
  if (!digits(major_minor.substr(0, colon), &major) ||
      !digits(major_minor.substr(colon + 1), &minor)) {
    return 0;
  }
  return ((major & 0xfffu) << 8) | ((major & ~std::uint64_t{0xfff}) << 32) | (minor & 0xffu) |
         ((minor & ~std::uint64_t{0xff}) << 12);
}

std::string linux_major_minor(std::uint64_t device) {
  const std::uint64_t major = ((device >> 8) & 0xfffu) | ((device >> 32) & 0xfffff000u);
  const std::uint64_t minor = (device & 0xffu) | ((device >> 12) & 0xffffff00u);
  return fmt::format("{}:{}", major, minor);
}

std::string linux_drive_label(const VolumeProbe& volume) {
  if (volume.read && volume.mount_root == "/") return volume.label;
  return volume.mount_point.filename().string();
}

std::string linux_drive_identity(const VolumeProbe& volume) {
  return fmt::format("{}:{}:{}", volume.mount_id, linux_major_minor(volume.st_dev), volume.uuid);
}

std::vector<DriveMatch> linux_connected_drives(const std::vector<MountEntry>& mounts,
                                               const std::vector<std::filesystem::path>& roots,
                                               const settings::Json& target_drives,
                                               const MountProbe& probe) {
  // The mount in force at each media folder, in the order the folders appear.
  std::vector<const MountEntry*> in_force;
  for (const MountEntry& mount : mounts) {
    const auto parent = mount.mount_point.parent_path();
    bool in_root = false;
    for (const auto& root : roots) in_root = in_root || parent == root;
    if (!in_root) continue;
    const auto seen = std::ranges::find(in_force, mount.mount_point,
                                        [](const MountEntry* entry) { return entry->mount_point; });
    if (seen != in_force.end()) {
      *seen = &mount;
    } else {
      in_force.push_back(&mount);
    }
  }
  std::vector<DriveMatch> drives;
  for (const MountEntry* mount : in_force) {
    VolumeProbe volume = probe(*mount);
    volume.mount_point = mount->mount_point;
    volume.mount_root = mount->root;
    volume.mount_id = mount->id;
    volume.st_dev = linux_device_number(mount->device);
    const std::string label = linux_drive_label(volume);
    if (label.empty()) continue;  // never matches, as on the other systems
    if (auto match = match_label(mount->mount_point.string(), label, target_drives)) {
      match->identity = linux_drive_identity(volume);
      drives.push_back(std::move(*match));
    }
  }
  return drives;
}

std::optional<std::string> linux_label_from_path(const std::filesystem::path& path,
                                                 const std::vector<std::filesystem::path>& roots) {
  // The most specific root first: /media/ana/CARD is CARD, not "ana".
  std::optional<std::string> best;
  // Depth counts path components, the leading "/" included: /media/ana has 3 and /media has 2. The
  // result therefore does not depend on the order of roots of different depth, and a root that
  // does not hold the path leaves best alone.
  std::size_t best_depth = 0;
  for (const auto& root : roots) {
    const auto label = label_below(path, root);
    const auto depth = static_cast<std::size_t>(std::distance(root.begin(), root.end()));
    if (label && depth >= best_depth) {
      best = label;
      best_depth = depth;
    }
  }
  return best;
}

std::string decode_udev_name(std::string_view name) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hex(name[i + 2]) >= 0 &&
        hex(name[i + 3]) >= 0) {
      out.push_back(static_cast<char>(hex(name[i + 2]) * 16 + hex(name[i + 3])));
      i += 3;
    } else {
      out.push_back(name[i]);
    }
  }
  return out;
}

}  // namespace tarnlow::platform
