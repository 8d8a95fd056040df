// Replacing a running macOS application bundle with a downloaded one: the
// bundle is found from the executable's path, and a small script does the
// swap once Tarnlow has quit.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarnlow::update {

// The running application bundle: going up from the executable's own path
// one folder at a time (never to the root), the first path whose last
// component ends with ".app"; empty when there is none.
std::filesystem::path running_bundle(const std::filesystem::path& executable);

// Text quoted for the shell to take literally, however it is spelled.
std::string shell_quoted(std::string_view text);

// The updater script: wait a second, remove the running bundle, copy the
// new one into the running one's folder, open it. One command per line,
// every path quoted, a line break at the end.
std::string updater_script(const std::filesystem::path& running,
                           const std::filesystem::path& downloaded);

}  // namespace tarnlow::update
