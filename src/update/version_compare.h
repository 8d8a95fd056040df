// Whether an offered version is newer than the running one.
#pragma once

#include <string_view>

namespace tarnlow::update {

// True when latest is not empty, differs from current as text, and is
// higher as a version number: the integers between the dots compared from
// the left, the first difference deciding, and a version that is the
// beginning of the other the lower (1.3 < 1.3.0). A version with a part
// that is not a decimal integer (2.0-beta) makes both count as 0.0.0, so
// nothing is newer.
bool is_newer_version(std::string_view latest, std::string_view current);

}  // namespace tarnlow::update
