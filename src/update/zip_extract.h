// Unpacking a downloaded update archive, confined to one folder.
#pragma once

#include <filesystem>
#include <string>

namespace tarnlow::update {

// Unpacks the ZIP archive into folder (which must exist). Only regular
// files and folders are written, under relative names without a ".."
// part; an entry that is anything else (an absolute name, a link, a hard
// link, a device) ends the extraction, as does a damaged archive. Empty on
// success, else the reason. What was written before a failure stays.
std::string extract_zip(const std::filesystem::path& archive, const std::filesystem::path& folder);

}  // namespace tarnlow::update
