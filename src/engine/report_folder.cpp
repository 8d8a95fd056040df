/*
 * Resolves the configured report folder anew on each call.
 */
#include "engine/report_folder.h"

#include <string>

#include "base/app_paths.h"
#include "base/file_io.h"

namespace tarnlow::engine {

std::filesystem::path report_directory(const settings::SettingsManager& settings) {
  const settings::Json value = settings.get("report_directory");
  // The type is checked first because get<std::string>() throws on a value that is no text.
  const std::filesystem::path folder = utf8_path(value.is_string() ? value.get<std::string>() : "");
  return folder.is_absolute() ? folder : resource_path(folder);
}

}  // namespace tarnlow::engine
