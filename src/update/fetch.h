// Fetching an update over HTTPS (libcurl): the server's certificate
// verified, redirects followed but only to https, an error status a
// failure, and a timeout for connecting and for each wait for data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace tarnlow::update {

struct FetchOptions {
  int timeout_ms = 10000;
  // Certificate authorities to trust instead of the system's (a file of
  // PEM certificates); empty: the system's.
  std::string ca_file;
};

struct FetchResult {
  bool stopped = false;  // stop() said so; no error then
  std::string error;     // empty on success
};

// Streams the body into file (emptied first) in pieces of at most 64 KiB.
// Before each piece stop() is asked (true ends the fetch, the file keeps
// what it got); after each, piece(downloaded, total) with total from the
// final response's Content-Length (0 when it has none). A Content-Length
// that is not a whole number, or a body shorter than it, is a failure.
FetchResult fetch_to_file(const std::string& url, const std::filesystem::path& file,
                          const FetchOptions& options, const std::function<bool()>& stop,
                          const std::function<void(std::uint64_t, std::uint64_t)>& piece);

// A small body into *body; more than max_bytes is a failure.
FetchResult fetch_small(const std::string& url, std::size_t max_bytes, const FetchOptions& options,
                        std::string* body);

}  // namespace tarnlow::update
