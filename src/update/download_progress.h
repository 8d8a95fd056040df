// What the download dialog says as the bytes come in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnlow::update {

// Bytes read from the network at a time, and written to the file.
inline constexpr std::size_t kDownloadChunk = 65536;

struct DownloadProgress {
  std::string text;
  int percent = -1;  // the bar's value; -1 when the size is not known
};

// With a known total: "Downloading update: {percent}% ({mb}MB / {total_mb}MB)",
// the percent and megabytes rounded down; with total 0 (unknown):
// "Downloading update: {mb}MB" and no bar value.
DownloadProgress download_progress(std::uint64_t downloaded, std::uint64_t total);

// The total size from a Content-Length header: 0 when there is none, none
// when the header is there but not a whole number (a failure).
std::optional<std::uint64_t> content_length(std::optional<std::string_view> header);

}  // namespace tarnlow::update
