// A benchmark's set-up that fails stops the benchmark, saying what failed:
// figures of a set-up that did not happen would mislead.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "base/file_io.h"

namespace tarnlow::bench {

inline void require(const Status& status, const char* what) {
  if (status.is_ok()) return;
  std::fprintf(stderr, "%s failed: %s\n", what, status.message().c_str());
  std::exit(1);
}

}  // namespace tarnlow::bench
