// Handing over to a downloaded update: the name it is saved under, and
// starting an installer only once its signature has been checked.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarnlow::update {

// "Tarnlow_Update.zip" when the address ends with ".zip" (the whole text,
// case-sensitive: "x.ZIP" and "x.zip?y" are installers), otherwise
// "Tarnlow_Update.exe".
std::string update_file_name(std::string_view download_url);

// Checks the installer's signature against the key and only then starts
// it: made executable by its owner, started directly (no shell) in a
// session of its own, not waited for. Empty when it was started, else why
// not; an installer whose signature fails is never started.
std::string start_signed_installer(const std::filesystem::path& installer,
                                   std::string_view signature, std::string_view public_key);

}  // namespace tarnlow::update
