// Home folder lookup shared by Linux, macOS and the other Unix systems.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "base/app_paths.h"

namespace tarnlow {
namespace {

// One field of the user's password entry; the reentrant call, since the
// window and the monitor thread may both ask.
template <typename Field>
std::string password_field(uid_t user, Field field) {
  const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->*field != nullptr) {
    return found->*field;
  }
  return {};
}

}  // namespace

std::filesystem::path home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  return password_field(getuid(), &passwd::pw_dir);
}

std::string user_name() {
  if (std::string name = password_field(geteuid(), &passwd::pw_name); !name.empty()) return name;
  const char* user = std::getenv("USER");
  return user != nullptr ? user : "";
}

}  // namespace tarnlow
