// The ASC MHL reference tool and schemas in ../shared/ascmhl.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tarnlow::testing {

inline std::filesystem::path ascmhl_reference() {
  const char* shared = std::getenv("TARNLOW_SHARED_DIR");
  return shared != nullptr ? std::filesystem::path(shared) / "ascmhl" : std::filesystem::path();
}

// Why the reference tool cannot be run here, or empty (a skip outside CI).
inline std::string ascmhl_reference_missing() {
  const std::filesystem::path reference = ascmhl_reference();
  return !reference.empty() && std::filesystem::exists(reference / "run-ascmhl")
             ? std::string()
             : "../shared/ascmhl (the reference tool and schemas) is absent";
}

// The command line of the reference tool's own check of a folder (its
// "verify", which only its debugging program offers), options before the
// folder. The tool's folder goes as an argument, not through the
// environment, so that under Wine it is converted like every path.
inline std::vector<std::string> ascmhl_verify_command(const std::filesystem::path& root,
                                                      std::vector<std::string> options = {}) {
  std::vector<std::string> command = {
      "/usr/bin/python3", "-c",
      "import sys; sys.path.insert(0, sys.argv[1]); sys.argv = sys.argv[1:]; "
      "from ascmhl.cli.ascmhl_debug import mhldebugtool_cli; mhldebugtool_cli()",
      ascmhl_reference().string(), "verify"};
  command.insert(command.end(), options.begin(), options.end());
  command.push_back(root.string());
  return command;
}

}  // namespace tarnlow::testing
