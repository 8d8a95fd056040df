#include "update/handover.h"

#include <system_error>

#include "platform/platform_utils.h"
#include "update/signature.h"

namespace tarnlow::update {

std::string update_file_name(std::string_view download_url) {
  return download_url.ends_with(".zip") ? "Tarnlow_Update.zip" : "Tarnlow_Update.exe";
}

std::string start_signed_installer(const std::filesystem::path& installer,
                                   std::string_view signature, std::string_view public_key) {
  if (std::string problem = check_signature(installer, signature, public_key); !problem.empty()) {
    return problem;
  }
#ifndef _WIN32
  std::error_code ec;
  std::filesystem::permissions(installer, std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add, ec);
  if (ec) return "the installer cannot be made executable: " + ec.message();
#endif
  std::string error;
  if (!platform::start_program(std::filesystem::absolute(installer), {}, &error)) {
    return "the installer cannot be started: " + error;
  }
  return {};
}

}  // namespace tarnlow::update
