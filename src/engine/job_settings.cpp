#include "engine/job_settings.h"

#include <mutex>
#include <set>

#include "engine/destination_index.h"
#include "engine/transfer_report.h"
#include "settings/log.h"
#include "settings/log_format.h"

namespace tarnlow::engine {
namespace {

std::string text_of(const settings::Json& value, std::string fallback = {}) {
  return value.is_string() ? value.get<std::string>() : fallback;
}

}  // namespace

ConflictPolicy conflict_policy_of(const settings::Json& stored) {
  if (stored.is_null()) return ConflictPolicy::kRename;  // not set
  const std::string text = stored.is_string() ? stored.get<std::string>() : stored.dump();
  if (text == "skip") return ConflictPolicy::kSkip;
  if (text == "overwrite") return ConflictPolicy::kOverwrite;
  if (text != "rename") {
    // Every job reads it; the log says it once per value, not per card.
    static std::mutex mutex;
    static std::set<std::string> warned;
    const std::lock_guard lock(mutex);
    if (warned.insert(text).second) {
      log::engine().warn(
          "Unknown conflict_policy {} in the settings: names that are taken are renamed.",
          log::printable(stored.dump()));
    }
  }
  return ConflictPolicy::kRename;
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
  job.naming_convention = text_of(settings.get("naming_convention"));
  job.sort_media_types = settings::truthy(settings.get("sort_media_types"));
  job.verify_checksum = settings::truthy(settings.get("verify_checksum"));
  job.generate_report = settings::truthy(settings.get("generate_report"));
  job.report_folder = report_directory(settings);
  return job;
}

}  // namespace tarnlow::engine
