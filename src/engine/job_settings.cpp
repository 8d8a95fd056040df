#include "engine/job_settings.h"

#include <fmt/format.h>

#include <mutex>
#include <set>

#include "engine/destination_index.h"
#include "engine/transfer_report.h"
#include "offload/offload_record.h"
#include "settings/log.h"
#include "settings/log_format.h"

namespace tarnlow::engine {
namespace {

std::string text_of(const settings::Json& value, std::string fallback = {}) {
  return value.is_string() ? value.get<std::string>() : fallback;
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
  static std::mutex mutex;
  static std::set<std::string, std::less<>> warned;
  const std::lock_guard lock(mutex);
  if (warned.insert(fmt::format("{}={}", key, stored.dump())).second) {
    log::engine().warn("Unknown {} {} in the settings: {}.", key, log::printable(stored.dump()),
                       meaning);
  }
  return Enum{};
}

}  // namespace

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
  job.copy_companions = settings::truthy(settings.get("copy_companions"));
  job.offload_record = offload::default_record_file();
  return job;
}

}  // namespace tarnlow::engine
