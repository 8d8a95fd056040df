#include "settings/settings_manager.h"

#include <cctype>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "base/app_paths.h"
#include "base/file_io.h"
#include "log/log.h"

namespace tarnlow::settings {
namespace {

// Deeper than any setting goes by far. A file nested deeper was not written
// by a person or by Tarnlow, and copying such a tree recurses once a level.
constexpr int kMaxDepth = 64;

// Parses the file's text and merges it over base; throws on every failure
// that must leave the map as it was.
Json merged_with_file(const Json& base, const std::string& text) {
  // Refused while it is read, before the tree grows deep.
  Json parsed = Json::parse(text, [](int depth, Json::parse_event_t event, Json&) {
    if (depth >= kMaxDepth &&
        (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start)) {
      throw std::runtime_error("the settings file is nested deeper than " +
                               std::to_string(kMaxDepth) + " levels");
    }
    return true;
  });
  if (!parsed.is_object()) {
    throw std::runtime_error("the settings file holds a JSON " + std::string(parsed.type_name()) +
                             ", not an object");
  }
  if (auto drives = parsed.find("target_drives"); drives != parsed.end()) {
    if (!drives->is_object()) {
      throw std::runtime_error("target_drives is a JSON " + std::string(drives->type_name()) +
                               ", not an object");
    }
    // Older files map a label to one destination string.
    for (auto& [label, destinations] : drives->items()) {
      if (destinations.is_string()) destinations = Json::array({destinations});
    }
  }
  Json merged = base;
  for (auto& [key, value] : parsed.items()) merged[key] = std::move(value);
  return merged;
}

}  // namespace

DefaultsContext current_defaults_context() {
  return {.macos = kIsMacOS,
          .home = home_dir(),
          .base_dir = executable_dir(),
          .installed = is_installed()};
}

Json default_settings(const DefaultsContext& ctx) {
  const auto backup = ctx.home / "Pictures" / "Tarnlow_Backup";
  Json d = Json::object();
  d["target_drives"] = Json::object();
  d["destination_root"] = ctx.macos ? utf8_text(backup) : "";
  d["theme"] = "dark";
  d["run_on_startup"] = false;
  d["verify_checksum"] = true;
  d["auto_eject"] = true;
  d["generate_report"] = true;
  d["report_directory"] = ctx.macos || ctx.installed ? utf8_text(backup / "Reports")
                                                     : utf8_text(ctx.base_dir / "reports");
  d["enable_atlas"] = true;
  d["sound_notifications"] = true;
  d["desktop_notifications"] = true;
  d["conflict_policy"] = "rename";
  d["naming_convention"] = "YYYY/M.D.YYYY";
  d["auto_scan_atlas"] = false;
  d["sort_media_types"] = false;
  d["write_ascmhl"] = false;
  d["ascmhl_author"] = "";
  d["ascmhl_location"] = "";
  d["ascmhl_comment"] = "";
  d["copy_companions"] = true;
  d["auto_update_check"] = true;
  d["media_extensions"] = {".jpg", ".jpeg", ".png", ".heic", ".tif", ".tiff", ".mp4", ".mov",
                           ".m4v", ".mts", ".m2ts", ".mxf", ".avi", ".mkv", ".dng", ".nef", ".arw",
                           ".cr2", ".cr3", ".raf",
                           // Later cameras' formats. A file's own list replaces this one whole,
                           // so a list stored before never gains them.
                           ".hif", ".heif", ".crm", ".braw", ".r3d", ".orf", ".rw2", ".pef", ".srw",
                           ".3fr", ".iiq", ".nrw", ".crw", ".insv", ".insp"};
  d["drive_metadata"] = Json::object();
  return d;
}

std::filesystem::path default_settings_file() {
  if constexpr (kIsMacOS) {
    const auto folder = home_dir() / "Library" / "Application Support" / "Tarnlow";
    std::error_code ec;  // a folder that cannot be made shows up as a load or save failure
    std::filesystem::create_directories(folder, ec);
    return folder / "settings_mac.json";
  }
  // An installed program's folder (/usr/bin) is no user's to write: its
  // settings go where the desktop keeps each user's.
  if (is_installed()) {
    const auto folder = user_config_dir();
    std::error_code ec;  // a folder that cannot be made shows up as a load or save failure
    std::filesystem::create_directories(folder, ec);
    return folder / "settings.json";
  }
  return executable_dir() / "settings.json";
}

bool truthy(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_null()) return false;
  if (value.is_number_integer()) return value.get<std::int64_t>() != 0;
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string()) {
    std::string text = value.get<std::string>();
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return !text.empty() && text != "false" && text != "no" && text != "off" && text != "0";
  }
  return !value.empty();  // arrays and objects
}

std::string serialize_settings(const Json& map) {
  // A string that is not valid UTF-8 gets U+FFFD rather than failing every
  // later save.
  std::string text = map.dump(4, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace);
  // DEL is ASCII and stands as itself; the writer escapes it with the
  // characters outside ASCII. An escape is one whose backslash is not itself
  // escaped, i.e. follows an even run of backslashes.
  static constexpr std::string_view kDel = "\\u007f";
  std::string out;
  out.reserve(text.size());
  std::size_t backslashes = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (backslashes % 2 == 0 && std::string_view(text).substr(i, kDel.size()) == kDel) {
      out.push_back('\x7f');
      i += kDel.size() - 1;
      backslashes = 0;
      continue;
    }
    backslashes = text[i] == '\\' ? backslashes + 1 : 0;
    out.push_back(text[i]);
  }
  return out;
}

SettingsManager::SettingsManager()
    : SettingsManager(default_settings_file(), default_settings(current_defaults_context())) {}

SettingsManager::SettingsManager(std::filesystem::path settings_file, Json defaults)
    : settings_file_(std::move(settings_file)), map_(std::move(defaults)) {
  load();
}

Json SettingsManager::get(std::string_view key, Json fallback) const {
  const MutexLock lock(mutex_);
  if (auto it = map_.find(key); it != map_.end()) return *it;
  return fallback;
}

Status SettingsManager::set(std::string_view key, Json value) {
  const MutexLock lock(mutex_);
  auto it = map_.find(key);
  if (it != map_.end() && *it == value && !unsaved_) return Status::ok();
  map_[std::string(key)] = std::move(value);
  return save_locked();
}

void SettingsManager::load() {
  const MutexLock lock(mutex_);
  std::error_code ec;
  if (std::filesystem::symlink_status(settings_file_, ec).type() ==
      std::filesystem::file_type::not_found) {
    unsaved_ = true;
    // A failed first write is logged as an ERROR by save_locked; unsaved_
    // stays set, so the next change writes the whole map again.
    ignore_status(save_locked());
    return;
  }
  try {
    std::string text;
    if (Status read = read_whole_file(settings_file_, &text); !read.is_ok()) {
      throw std::runtime_error(read.message());
    }
    map_ = merged_with_file(map_, text);
    synced_map_ = map_;
    synced_text_ = std::move(text);
    load_error_.reset();
  } catch (const std::exception& e) {
    load_error_ = e.what();
    log::root().error("Failed to load settings: {}", e.what());
  }
}

Status SettingsManager::save() {
  const MutexLock lock(mutex_);
  return save_locked();
}

std::optional<std::string> SettingsManager::load_error() const {
  const MutexLock lock(mutex_);
  return load_error_;
}

Status SettingsManager::merge_changes_on_disk() {
  std::string text;
  const Status read = read_whole_file(settings_file_, &text);
  if (!read.is_ok()) {
    // Gone, or unreadable now: nothing there to merge (and the write says
    // whether the place can be written).
    return Status::ok();
  }
  if (text == synced_text_) return Status::ok();
  Json on_disk;
  try {
    on_disk = merged_with_file(synced_map_, text);
  } catch (const std::exception& e) {
    std::filesystem::path kept;
    if (Status aside = keep_aside(settings_file_, "bad", &kept); !aside.is_ok()) return aside;
    log::root().error(
        "The settings file was changed on disk and no longer loads ({}); it was kept as {} and "
        "is replaced by the settings in use.",
        e.what(), kept.string());
    return Status::ok();
  }
  // A key changed only on disk takes the disk's value; a key changed here
  // keeps ours, the newer deliberate change.
  for (const auto& [key, theirs] : on_disk.items()) {
    const auto base = synced_map_.find(key);
    if (base != synced_map_.end() && *base == theirs) continue;  // unchanged on disk
    const auto ours = map_.find(key);
    const bool changed_here = ours != map_.end() && (base == synced_map_.end() || *ours != *base);
    if (changed_here && *ours != theirs) {
      log::root().warn(
          "The setting {} was changed in the settings file and here at once; the value set here "
          "is kept.",
          key);
      continue;
    }
    map_[key] = theirs;
  }
  log::root().info("The settings file was changed on disk; its changes were merged.");
  return Status::ok();
}

Status SettingsManager::save_locked() {
  Status status = Status::ok();
  if (load_error_) {
    // The file the user had is not lost to a write of the defaults.
    std::filesystem::path kept;
    status = keep_aside(settings_file_, "bad", &kept);
    if (status.is_ok()) {
      log::root().error(
          "The settings file that failed to load was kept as {}; a new one is written.",
          kept.string());
    } else if (status.os_error() == std::errc::no_such_file_or_directory) {
      status = Status::ok();  // gone meanwhile: nothing left to keep
    }
    if (status.is_ok()) {
      load_error_.reset();
      synced_text_.reset();
    }
  } else if (synced_text_) {
    status = merge_changes_on_disk();
  }
  std::string text = serialize_settings(map_);
  if (status.is_ok()) status = write_file_atomically(settings_file_, text);
  if (!status.is_ok()) {
    unsaved_ = true;
    log::root().error("Failed to save settings: {}", status.message());
    return status;
  }
  unsaved_ = false;
  synced_map_ = map_;
  synced_text_ = std::move(text);
  return status;
}

}  // namespace tarnlow::settings
