/*
 * Tells whether this process can mount a FUSE file system, giving the reason as text when it
 * cannot, and makes random volume labels.
 */
#include "support/faulty_mount.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <random>

namespace tarnlow::testing {

std::string unique_label(const char* prefix) {
  static std::mt19937 random{std::random_device{}()};
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string label = prefix;
  // 36 leaves out the terminating zero that makes kChars 37 long.
  for (int i = 0; i < 6; ++i) label += kChars[random() % 36];
  return label;
}

std::string FaultyMount::unavailable() {
#ifdef _WIN32
  return "a failing card is a FUSE file system, which Windows does not have";
#else
  if (::geteuid() != 0) return "FUSE mounts in tests need root";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse is missing";
  return {};
#endif
}

}  // namespace tarnlow::testing
