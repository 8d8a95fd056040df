// The shared camera files beside the project (../shared/fixtures/media).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace tarnlow::testing {

// The media folder, or empty when ../shared is absent. Tests that need it
// call GTEST_SKIP() on empty, except under CI (CI=true), where its absence
// is a failure.
std::filesystem::path media_fixtures();

// Rows of GROUND_TRUTH.tsv as column name -> value.
std::vector<std::vector<std::string>> read_tsv(const std::filesystem::path& path);

// Runs a program with arguments (no shell) and returns its standard output,
// with its standard error too when merge_stderr; *status gets the exit status.
std::string run_program(const std::vector<std::string>& argv, int* status = nullptr,
                        bool merge_stderr = false);

// A path as a program that run_program starts on the host names it: the
// path itself on Linux, its Unix path under Wine. For paths written into a
// file such a program reads (its arguments are converted already).
std::string host_path(const std::filesystem::path& path);

// Whether tests can make symbolic links here: mingw's library makes none
// (and Wine would make nothing), so the link cases of a test are left out.
#ifdef _WIN32
inline constexpr bool kMakesLinks = false;
#else
inline constexpr bool kMakesLinks = true;
#endif

// Sets an environment variable of this process, or removes it (nullptr).
void set_env(const char* name, const char* value);

// A 1 x 1 JPEG without metadata (made by exiftool from nothing), for tests
// that need a real image and add their own tags.
std::string tiny_jpeg();

// Runs a program with arguments (no shell), its outputs discarded, and
// returns its exit status (-1 when it could not run). For tools that leave a
// daemon behind, which would hold a captured output open.
int run_quietly(const std::vector<std::string>& argv);

// Asks condition every step until it holds; false when timeout passes first.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds step = std::chrono::milliseconds(50)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace tarnlow::testing

// Skips the test when the shared media are absent outside CI.
#define TARNLOW_REQUIRE_MEDIA(var)                                            \
  const std::filesystem::path var = ::tarnlow::testing::media_fixtures();     \
  if (var.empty()) {                                                          \
    const char* ci = std::getenv("CI");                                       \
    if (ci != nullptr && std::string(ci) == "true") {                         \
      FAIL() << "../shared/fixtures/media is missing in CI";                  \
    }                                                                         \
    GTEST_SKIP() << "../shared/fixtures/media is absent (a clone elsewhere)"; \
  }

// Skips the test on Windows, saying why: for what Windows or Wine does not
// have (POSIX signals, FIFOs, folder permissions that Wine does not enforce).
#ifdef _WIN32
#define TARNLOW_SKIP_ON_WINDOWS(why) GTEST_SKIP() << "skipped on Windows: " << (why)
#else
#define TARNLOW_SKIP_ON_WINDOWS(why) static_cast<void>(0)
#endif

// Skips the test when reason (an expression giving a std::string) is not
// empty, except under CI (CI=true), where what is missing fails the test.
#define TARNLOW_REQUIRE_AVAILABLE(reason)                          \
  if (const std::string why = (reason); !why.empty()) {            \
    const char* ci = std::getenv("CI");                            \
    if (ci != nullptr && std::string(ci) == "true") FAIL() << why; \
    GTEST_SKIP() << why;                                           \
  }
