// Letting go of large things (millions of markers, a map's plot) on a
// thread of its own, so that the user-interface thread does not spend a
// frame freeing them.
#pragma once

#include <memory>

namespace tarnlow::atlas {

// Drops object; when this was the last owner, it is freed on the disposal
// thread (started at the first call, ended with the program).
void dispose_off_thread(std::shared_ptr<const void> object);

}  // namespace tarnlow::atlas
