// Where transfer reports go.
#pragma once

#include <filesystem>

#include "settings/settings_manager.h"

namespace tarnlow::engine {

// The report folder from report_directory (read now): an absolute path as
// it is, a relative one under the resource folder. Creates nothing.
std::filesystem::path report_directory(const settings::SettingsManager& settings);

}  // namespace tarnlow::engine
