#include <filesystem>
#include <string>
#include <vector>

#include "platform/internal/process.h"
#include "platform/platform_utils.h"

namespace tarnlow::platform {

bool start_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                   std::string* error) {
  // A bare name would be looked up on PATH: only the file meant may run.
  if (!program.is_absolute()) {
    *error = "not an absolute path: " + program.string();
    return false;
  }
  std::vector<std::string> argv = {program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return start_detached(argv, error);
}

}  // namespace tarnlow::platform
