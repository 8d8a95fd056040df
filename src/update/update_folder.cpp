/*
 * Provides the folder for update files, creating it when needed. Outside Windows the temporary
 * folder may be shared, so the folder is inspected after creation, whoever made it.
 */
#include "update/update_folder.h"

#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace tarnlow::update {

std::filesystem::path private_update_folder(std::string* error) {
  std::error_code ec;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) {
    *error = "no temporary folder: " + ec.message();
    return {};
  }
#ifdef _WIN32
  // The temporary folder is the user's own on Windows.
  const std::filesystem::path folder = temp / "Tarnlow";
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    *error = "cannot create " + folder.string() + ": " + ec.message();
    return {};
  }
  return folder;
#else
  const std::filesystem::path folder = temp / ("tarnlow-update-" + std::to_string(::geteuid()));
  // An existing folder is normal after an earlier update, but the name alone proves nothing, hence
  // the checks below.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot create " + folder.string() + ": " + std::strerror(errno);
    return {};
  }
  struct stat st {};
  // lstat describes a link itself, so a link to a folder fails the S_ISDIR test; stat would follow
  // it.
  if (::lstat(folder.c_str(), &st) != 0) {
    *error = "cannot use " + folder.string() + ": " + std::strerror(errno);
    return {};
  }
  // The mask 077 picks the group and other bits: 0750 leaves 050 and is refused, 0700 leaves 0.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    *error = folder.string() + " is not a private folder of this user; remove it and try again";
    return {};
  }
  return folder;
#endif
}

}  // namespace tarnlow::update
