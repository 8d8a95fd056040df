#include "update/mac_updater.h"

namespace tarnlow::update {

std::filesystem::path running_bundle(const std::filesystem::path& executable) {
  for (std::filesystem::path at = executable; at.has_relative_path(); at = at.parent_path()) {
    if (at.filename().string().ends_with(".app")) return at;
  }
  return {};
}

std::string shell_quoted(std::string_view text) {
  // Inside single quotes nothing is special but the quote itself, which
  // is closed, given escaped, and opened again.
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::string updater_script(const std::filesystem::path& running,
                           const std::filesystem::path& downloaded) {
  const std::string bundle = shell_quoted(running.string());
  return "#!/bin/bash\n"
         "sleep 1\n"
         "rm -rf " +
         bundle + "\n" + "cp -R " + shell_quoted(downloaded.string()) + " " +
         shell_quoted(running.parent_path().string()) + "\n" + "open " + bundle + "\n";
}

}  // namespace tarnlow::update
