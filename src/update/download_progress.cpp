#include "update/download_progress.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

namespace tarnlow::update {

DownloadProgress download_progress(std::uint64_t downloaded, std::uint64_t total) {
  constexpr std::uint64_t kMiB = 1048576;
  if (total == 0) return {"Downloading update: " + std::to_string(downloaded / kMiB) + "MB", -1};
  // downloaded * 100 wraps only beyond 184 petabytes; there the division
  // goes the other way round, close enough for a progress bar. A server
  // that sends more than it announced gets more than 100, as counted.
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max() / 100;
  std::uint64_t whole = 0;
  if (downloaded <= kLargest) {
    whole = downloaded * 100 / total;
  } else {
    whole = total >= 100 ? downloaded / (total / 100) : kLargest;
  }
  const auto percent =
      static_cast<int>(std::min<std::uint64_t>(whole, std::numeric_limits<int>::max()));
  return {"Downloading update: " + std::to_string(percent) + "% (" +
              std::to_string(downloaded / kMiB) + "MB / " + std::to_string(total / kMiB) + "MB)",
          percent};
}

std::optional<std::uint64_t> content_length(std::optional<std::string_view> header) {
  if (!header) return 0;
  std::string_view text = *header;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace tarnlow::update
