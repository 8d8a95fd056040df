/*
 * Formats figures with printf rounding and picks the unit for a byte count.
 */
#include "engine/size_text.h"

#include <cstdio>

namespace tarnlow::engine {

std::string fixed_point(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

std::string fmt_size(std::uint64_t bytes) {
  const auto b = static_cast<double>(bytes);
  // The limits are exclusive: exactly 1048576 bytes is still written as "1024.0 KB".
  if (bytes > 1073741824ULL) return fixed_point(b / 1073741824.0, 1) + " GB";
  if (bytes > 1048576ULL) return fixed_point(b / 1048576.0, 1) + " MB";
  return fixed_point(b / 1024.0, 1) + " KB";
}

}  // namespace tarnlow::engine
