#include "engine/job_settings.h"

#include "engine/destination_index.h"
#include "engine/transfer_report.h"

namespace tarnlow::engine {
namespace {

std::string text_of(const settings::Json& value, std::string fallback = {}) {
  return value.is_string() ? value.get<std::string>() : fallback;
}

}  // namespace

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
  job.conflict_policy = text_of(settings.get("conflict_policy"), "rename");
  job.naming_convention = text_of(settings.get("naming_convention"));
  job.sort_media_types = settings::truthy(settings.get("sort_media_types"));
  job.verify_checksum = settings::truthy(settings.get("verify_checksum"));
  job.generate_report = settings::truthy(settings.get("generate_report"));
  job.report_folder = report_directory(settings);
  return job;
}

}  // namespace tarnlow::engine
