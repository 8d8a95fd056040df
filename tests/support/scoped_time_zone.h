// Sets the process's local time zone (TZ) for the life of the object.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace tarnlow::testing {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    set(tz);
  }
  ~ScopedTimeZone() { set(saved_.empty() ? nullptr : saved_.c_str()); }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  // The C library reads TZ again only at tzset; Windows' CRT takes the same
  // "UTC-2" form (hours west of UTC), and an empty TZ as none.
  static void set(const char* tz) {
#ifdef _WIN32
    ::_putenv_s("TZ", tz == nullptr ? "" : tz);
    ::_tzset();
#else
    if (tz == nullptr) {
      ::unsetenv("TZ");
    } else {
      ::setenv("TZ", tz, 1);
    }
    ::tzset();
#endif
  }

  std::string saved_;
};

}  // namespace tarnlow::testing
