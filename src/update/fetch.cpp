// Forwards to the fetch module, loaded once at the first fetch.
#include "update/fetch.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <string>
#include <vector>

#include "base/app_paths.h"
#include "base/file_io.h"
#include "update/fetch_module.h"

namespace tarnlow::update {
namespace {

// Test functions, not error, for success: error can still hold the failures of places tried before
// the one that loaded.
struct Module {
  const FetchFunctions* functions = nullptr;
  std::string error;  // why it could not be loaded
};

// Opens the library at place and returns its table, or says why not. The
// library stays loaded for the life of the process.
const FetchFunctions* open_module(const std::filesystem::path& place, std::string* error) {
  using Table = const FetchFunctions* (*)();
#ifdef _WIN32
  HMODULE library = LoadLibraryW(place.c_str());
  if (library == nullptr) {
    *error = place.string() + ": error " + std::to_string(GetLastError());
    return nullptr;
  }
  // Through void (*)(), the type that stands for any function: FARPROC's
  // own signature is not the table's.
  auto table = reinterpret_cast<Table>(
      reinterpret_cast<void (*)()>(GetProcAddress(library, kFetchFunctionsName)));
#else
  void* library = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    *error = dlerror();
    return nullptr;
  }
  auto table = reinterpret_cast<Table>(dlsym(library, kFetchFunctionsName));
#endif
  if (table == nullptr) {
    *error = place.string() + ": not a fetch module";
    return nullptr;
  }
  const FetchFunctions* functions = table();
  if (functions->version != kFetchModuleVersion) {
    *error = place.string() + ": of another build";
    return nullptr;
  }
  return functions;
}

Module load_module() {
  const std::filesystem::path program = executable_dir();
  const std::vector<std::filesystem::path> places = {
      program / TARNLOW_FETCH_MODULE_NAME,
      program.parent_path() / "lib" / "tarnlow" / TARNLOW_FETCH_MODULE_NAME,
      utf8_path(TARNLOW_FETCH_MODULE_BUILT),  // where this build put it (a UTF-8 text)
  };
  Module module;
  for (const std::filesystem::path& place : places) {
    std::error_code ec;
    if (!std::filesystem::exists(place, ec)) {
      module.error += (module.error.empty() ? "" : "; ") + place.string() + ": not found";
      continue;
    }
    std::string error;
    module.functions = open_module(place, &error);
    if (module.functions != nullptr) return module;
    module.error += (module.error.empty() ? "" : "; ") + error;
  }
  module.error = "cannot load the download module: " + module.error;
  return module;
}

// The static is initialised once, even when several threads arrive together. A failed load is kept
// too, so it is not tried again in this process.
const Module& module() {
  static const Module loaded = load_module();
  return loaded;
}

}  // namespace

FetchResult fetch_to_file(const std::string& url, const std::filesystem::path& file,
                          const FetchOptions& options, const std::function<bool()>& stop,
                          const std::function<void(std::uint64_t, std::uint64_t)>& piece) {
  if (module().functions == nullptr) return {false, module().error};
  return module().functions->to_file(url, file, options, stop, piece);
}

FetchResult fetch_small(const std::string& url, std::size_t max_bytes, const FetchOptions& options,
                        std::string* body) {
  // Without the module *body is left as it was.
  if (module().functions == nullptr) return {false, module().error};
  return module().functions->small(url, max_bytes, options, body);
}

}  // namespace tarnlow::update
