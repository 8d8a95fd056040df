// The fetch lives in a module of its own that the program loads at the
// first fetch: libcurl and the thirty libraries it brings are then not
// loaded, linked and relocated at every start of the window, which needs
// them only for an update (about 17 ms of its start on the test machine).
#pragma once

#include "update/fetch.h"

#ifdef _WIN32
#define TARNLOW_FETCH_EXPORT __declspec(dllexport)
#else
#define TARNLOW_FETCH_EXPORT __attribute__((visibility("default")))
#endif

namespace tarnlow::update {

// Raised when the table changes, so that a module of another build is
// refused instead of called wrongly.
inline constexpr int kFetchModuleVersion = 1;

struct FetchFunctions {
  int version;
  decltype(&fetch_to_file) to_file;
  decltype(&fetch_small) small;
};

// The name of the module's one exported function, which returns its table.
inline constexpr const char* kFetchFunctionsName = "tarnlow_fetch_functions";

}  // namespace tarnlow::update
