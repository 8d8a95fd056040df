// The ASC MHL reference tool and schemas in ../shared/ascmhl.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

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

}  // namespace tarnlow::testing
