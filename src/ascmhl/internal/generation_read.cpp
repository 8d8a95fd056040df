#include "ascmhl/internal/generation_read.h"

#include <regex>
#include <stdexcept>
#include <system_error>

#include "base/file_io.h"

namespace tarnlow::ascmhl::internal {

// A name the chain gives a generation: a plain name that leads nowhere
// else, of a regular file in the history's own folder (no link: what it
// points to is no part of the history).
void check_generation_name(const std::filesystem::path& folder, const std::string& name) {
  const std::filesystem::path file = utf8_path(name);
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("/\\") != std::string::npos || file.has_root_path() ||
      file.has_parent_path()) {
    throw std::runtime_error("lies outside the history's folder (ascmhl)");
  }
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(folder / file, ec);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    throw std::runtime_error("is not a regular file in the history's folder (ascmhl)");
  }
}

// The generation files in the history's folder, as the standard names them.
std::set<std::string> generation_files(const std::filesystem::path& folder) {
  static const std::regex kName(R"(\d{4,}(_.*)?\.mhl)");
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = utf8_text(entry.path().filename());
    if (std::regex_match(name, kName)) names.insert(name);
  }
  return names;
}

Manifest read_generation(const std::filesystem::path& root, const std::string& name,
                         const std::function<void(ManifestRecord&&)>* on_record) {
  const std::filesystem::path folder = root / "ascmhl";
  try {
    check_generation_name(folder, name);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("the generation " + name + " " + e.what());
  }
  const std::filesystem::path file = folder / utf8_path(name);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ec))) {
    throw std::runtime_error(utf8_text(file) + " is missing");
  }
  Manifest manifest = read_manifest(
      file, on_record != nullptr ? *on_record : [](ManifestRecord&&) {});
  if (!manifest.fault.empty()) throw std::runtime_error(utf8_text(file) + " " + manifest.fault);
  return manifest;
}

}  // namespace tarnlow::ascmhl::internal
