// The one persistent store of preferences and configuration.
//
// A flat, ordered map from key to JSON value, backed by one JSON file. It
// starts from the defaults table; keys from the file replace defaults or are
// appended in the file's order; keys first stored by set() come after those.
// The file is written in that order, 4-space indented, pure ASCII.
//
// Thread safety: one mutex guards the map and the file. get() copies under
// it; set() holds it across the update and the write, so writes reach the
// file in the order of the set() calls and a reader never sees half a value.
//
// A load that fails logs "Failed to load settings: {e}" and keeps the
// defaults. Such a file is never written over by the program on its own: it
// is left as it is until a setting is changed, and then first kept aside as
// "{file}.bad-{time}" (an ERROR line names it). A save that fails logs
// "Failed to save settings: {e}", keeps the new values in memory and tells
// the caller, so that nothing shows a failed write as done.
//
// The file may be edited by hand while the program runs: before each write,
// a file changed on disk since it was last read or written is read again
// and its changes merged (a key changed both there and here keeps the value
// set here, with a WARNING line); a changed file that no longer parses is
// kept aside as above, with an ERROR line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/file_io.h"
#include "base/mutex.h"

namespace tarnlow::settings {

using Json = nlohmann::ordered_json;

// What the defaults depend on, so that every system's table can be built and
// tested anywhere.
struct DefaultsContext {
  bool macos = false;
  std::filesystem::path home;      // the user's home folder
  std::filesystem::path base_dir;  // the folder of the executable
  // An installed program (its folder is no user's to write): reports go
  // under the home folder, as on macOS.
  bool installed = false;
};

DefaultsContext current_defaults_context();

// The 17 defaults in their fixed order, with the macOS replacements of
// destination_root and report_directory where ctx.macos.
Json default_settings(const DefaultsContext& ctx);

// macOS: ~/Library/Application Support/Tarnlow/settings_mac.json, creating
// the folder. Elsewhere: settings.json beside the executable.
std::filesystem::path default_settings_file();

// Whether a setting counts as on: false, null, 0 and empty values are off,
// and so are the texts "false", "no", "off" and "0" (any case), so that a
// hand-edited file with "yes", "no" or 1 behaves as the user meant.
bool truthy(const Json& value);

// The exact text of the settings file for map, with no trailing newline.
std::string serialize_settings(const Json& map);

class SettingsManager {
 public:
  // The store of this installation: default_settings_file() and this system's
  // defaults. Loads at once.
  SettingsManager();

  // A store on a file of the caller's choice; loads at once.
  SettingsManager(std::filesystem::path settings_file, Json defaults);

  SettingsManager(const SettingsManager&) = delete;
  SettingsManager& operator=(const SettingsManager&) = delete;

  // A copy of the value under key, or fallback (null by default) when the key
  // is absent. Stored null, false and empty values are returned as stored.
  Json get(std::string_view key, Json fallback = nullptr) const;

  // Stores value under key, appending the key if new, and saves at once: it
  // returns once the file is written and flushed, a few milliseconds on a
  // local disk; the window calls it on its own thread when a switch moves.
  // A value equal to the stored one writes nothing (unless an earlier write
  // failed). The status says whether the file now holds the value.
  Status set(std::string_view key, Json value);

  // Reads the file into the map; writes the defaults when there is no file.
  void load();

  // Writes the whole map to the file (a file that failed to load is kept
  // aside first); the status says whether the file now holds it.
  Status save();

  // Why the file failed to load, if it did and has not been replaced since.
  std::optional<std::string> load_error() const;

  const std::filesystem::path& settings_file() const noexcept { return settings_file_; }

 private:
  Status save_locked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // The file's changes made on disk since it was last read or written,
  // merged into map_ (before a write); a file that no longer parses is kept
  // aside.
  Status merge_changes_on_disk() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  const std::filesystem::path settings_file_;
  mutable Mutex mutex_;  // guards the members below and the settings file
  Json map_ ABSL_GUARDED_BY(mutex_);
  // The map as the file last held it (read or written), and the file's text
  // then: a file whose text differs has been changed by someone else.
  Json synced_map_ ABSL_GUARDED_BY(mutex_);
  std::optional<std::string> synced_text_ ABSL_GUARDED_BY(mutex_);  // none: no file written or read
  std::optional<std::string> load_error_ ABSL_GUARDED_BY(mutex_);   // the file failed to load
  bool unsaved_ ABSL_GUARDED_BY(mutex_) = false;                    // the last write failed
};

}  // namespace tarnlow::settings
