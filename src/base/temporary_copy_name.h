// The names of our temporary copies: hidden, and never taken for media.
#pragma once

#include <string>
#include <string_view>

namespace tarnlow {

inline constexpr std::string_view kTemporaryCopyPrefix = ".tarnlow-";
inline constexpr std::string_view kTemporaryCopySuffix = ".part";

// ".tarnlow-{unique}.part".
inline std::string temporary_copy_name(std::string_view unique) {
  std::string name(kTemporaryCopyPrefix);
  name.append(unique).append(kTemporaryCopySuffix);
  return name;
}

// Our own temporary copies: never indexed, never media.
inline bool is_temporary_copy_name(std::string_view name) {
  return name.starts_with(kTemporaryCopyPrefix) && name.ends_with(kTemporaryCopySuffix);
}

}  // namespace tarnlow
