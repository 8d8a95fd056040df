#include <filesystem>
#include <string>
#include <vector>

#include "platform/internal/process.h"
#include "platform/platform_utils.h"

namespace tarnlow::platform {

Status start_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
  // A bare name would be looked up on PATH: only the file meant may run.
  if (!program.is_absolute()) {
    return Status::error(StatusCode::kBadData, "not an absolute path: " + program.string());
  }
  std::vector<std::string> argv = {program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string error;
  if (!start_detached(argv, &error)) return Status::error(error);
  return Status::ok();
}

}  // namespace tarnlow::platform
