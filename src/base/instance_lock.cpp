/*
 * Words the message for a second start, naming the settings file in it.
 */
#include "base/instance_lock.h"

namespace tarnlow {

std::string already_running_message(const std::filesystem::path& settings_file) {
  return "Tarnlow is already running with the settings file " + settings_file.string() + ".";
}

}  // namespace tarnlow
