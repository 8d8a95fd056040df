#include "engine/job_settings.h"

#include <fmt/format.h>

#include <set>

#include "base/mutex.h"
#include "engine/internal/destination_index.h"
#include "engine/report_folder.h"
#include "log/log.h"
#include "log/log_format.h"
#include "offload/offload_record.h"

namespace tarnlow::engine {
namespace {

std::string text_of(const settings::Json& value, std::string fallback = {}) {
  return value.is_string() ? value.get<std::string>() : fallback;
}

// True the first time a value is met under key: every job reads the
// settings, and the log says a bad value once, not per card.
bool first_time(std::string_view key, const settings::Json& stored) {
  static Mutex mutex;
  static std::set<std::string, std::less<>> seen ABSL_GUARDED_BY(mutex);
  const MutexLock lock(mutex);
  return seen
      .insert(fmt::format("{}={}", key,
                          stored.dump(-1, ' ', false, settings::Json::error_handler_t::replace)))
      .second;
}

// The enum of a stored option: its index in names, or the first (the
// default) for a missing value or one that is none of them. An unknown value
// is logged once per key and value: every job reads it, the log says it
// once, not per card.
template <typename Enum, std::size_t N>
Enum option_of(const settings::Json& stored, const std::array<std::string_view, N>& names,
               std::string_view key, std::string_view meaning) {
  if (stored.is_null()) return Enum{};  // not set
  const std::string text = stored.is_string() ? stored.get<std::string>() : stored.dump();
  for (std::size_t i = 0; i < N; ++i) {
    if (text == names[i]) return static_cast<Enum>(i);
  }
  if (first_time(key, stored)) {
    log::engine().warn("Unknown {} {} in the settings: {}.", key, log::printable(stored.dump()),
                       meaning);
  }
  return Enum{};
}

// A value as the log shows it: escaped where it is not plain ASCII.
std::string shown(const settings::Json& stored) {
  return log::printable(stored.dump(-1, ' ', true, settings::Json::error_handler_t::replace));
}

// A stored note, or nothing (logged once) when it is no text or is refused.
std::string note_of(const settings::Json& stored, std::string_view key) {
  if (stored.is_null()) return {};
  if (!stored.is_string()) {
    if (first_time(key, stored)) {
      log::engine().warn("{} {} in the settings is no text: the manifests leave it out.", key,
                         shown(stored));
    }
    return {};
  }
  AscmhlNote note = ascmhl_note(stored.get<std::string>());
  if (!note.control.empty()) {
    if (first_time(key, stored)) {
      log::engine().warn(
          "{} {} in the settings holds a control character ({}): the manifests leave it out.", key,
          shown(stored), note.control);
    }
    return {};
  }
  return std::move(note.text);
}

}  // namespace

AscmhlNote ascmhl_note(std::string_view raw) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const std::size_t first = raw.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const std::string_view text = raw.substr(first, raw.find_last_not_of(kSpace) - first + 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    unsigned code = 0x100;  // none
    if (byte < 0x20 || byte == 0x7f) {
      code = byte;
    } else if (byte == 0xc2 && i + 1 < text.size()) {
      // U+0080 to U+009F, the second range of control characters.
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) code = next;
    }
    if (code != 0x100) return {std::string(text), fmt::format("U+{:04X}", code)};
  }
  return {std::string(text), {}};
}

ConflictPolicy conflict_policy_of(const settings::Json& stored) {
  return option_of<ConflictPolicy>(stored, kConflictPolicies, "conflict_policy",
                                   "names that are taken are renamed");
}

NamingConvention naming_convention_of(const settings::Json& stored) {
  return option_of<NamingConvention>(stored, kNamingConventions, "naming_convention",
                                     "day folders are named YYYY/M.D.YYYY");
}

JobSettings read_job_settings(const settings::SettingsManager& settings) {
  JobSettings job;
  const settings::Json extensions = settings.get("media_extensions");
  if (extensions.is_array()) {
    for (const auto& extension : extensions) {
      // A card's names are matched without regard to case: ".JPG" in the
      // list tracks "a.jpg" as well as "A.JPG".
      if (extension.is_string())
        job.extensions.insert(to_lower_ascii(extension.get<std::string>()));
    }
  }
  job.destination_root = text_of(settings.get("destination_root"));
  job.conflict_policy = conflict_policy_of(settings.get("conflict_policy"));
  job.naming_convention = naming_convention_of(settings.get("naming_convention"));
  job.sort_media_types = settings::truthy(settings.get("sort_media_types"));
  job.verify_checksum = settings::truthy(settings.get("verify_checksum"));
  job.generate_report = settings::truthy(settings.get("generate_report"));
  job.report_folder = report_directory(settings);
  job.write_ascmhl = settings::truthy(settings.get("write_ascmhl"));
  std::string* const notes[] = {&job.ascmhl_author, &job.ascmhl_location, &job.ascmhl_comment};
  for (std::size_t i = 0; i < kAscmhlNoteKeys.size(); ++i) {
    *notes[i] = note_of(settings.get(kAscmhlNoteKeys[i]), kAscmhlNoteKeys[i]);
  }
  job.copy_companions = settings::truthy(settings.get("copy_companions"));
  job.offload_record = offload::default_record_file();
  return job;
}

}  // namespace tarnlow::engine
