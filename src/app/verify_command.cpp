#include "app/verify_command.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include "ascmhl/check.h"

namespace tarnlow::app {
namespace {

const char* word(ascmhl::FileVerdict verdict) {
  switch (verdict) {
    case ascmhl::FileVerdict::kMatched:
      return "ok";
    case ascmhl::FileVerdict::kChanged:
      return "CHANGED";
    case ascmhl::FileVerdict::kMissing:
      return "MISSING";
    case ascmhl::FileVerdict::kUnrecorded:
      return "UNRECORDED";
    case ascmhl::FileVerdict::kUnreadable:
      return "UNREADABLE";
    case ascmhl::FileVerdict::kUnchecked:
      return "UNCHECKED";
  }
  return "";
}

}  // namespace

int run_verify(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s verify FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[2];
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    std::fprintf(stderr, "%s is not a folder.\n", folder.string().c_str());
    return 2;
  }
  ascmhl::HistoryCheck check;
  try {
    check = ascmhl::check_history(folder);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Cannot check %s: %s\n", folder.string().c_str(), e.what());
    return 2;
  }
  std::size_t matched = 0;
  for (const ascmhl::FileCheck& file : check.files) {
    if (file.verdict == ascmhl::FileVerdict::kMatched) {
      ++matched;
      continue;
    }
    std::printf("%s: %s%s%s\n", word(file.verdict), file.path.c_str(),
                file.detail.empty() ? "" : " (",
                file.detail.empty() ? "" : (file.detail + ")").c_str());
  }
  for (const std::string& problem : check.problems) std::printf("HISTORY: %s\n", problem.c_str());
  std::printf("%zu of %zu files match their history in %s.\n", matched, check.files.size(),
              folder.string().c_str());
  return check.all_match() ? 0 : 1;
}

}  // namespace tarnlow::app
