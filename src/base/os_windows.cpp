/*
 * The Windows side of the shared system helpers, with error numbers of two kinds: GetLastError's
 * go under the system category, errno's under the generic one.
 */
#include <windows.h>

#include "base/os.h"

namespace tarnlow {

std::error_code last_os_error() noexcept {
  return {static_cast<int>(GetLastError()), std::system_category()};
}

std::string os_error_text(int error) { return std::generic_category().message(error); }

bool local_time(std::time_t when, std::tm* out) noexcept { return localtime_s(out, &when) == 0; }

bool utc_time(std::time_t when, std::tm* out) noexcept { return gmtime_s(out, &when) == 0; }

std::string host_name() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  if (!GetComputerNameA(name, &size)) return {};
  // On success size holds the length without the terminator.
  return std::string(name, size);
}

void sync_folder(const std::filesystem::path&) noexcept {}

}  // namespace tarnlow
