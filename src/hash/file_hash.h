// SHA-256 fingerprints of files, as 64 lower-case hexadecimal characters.
// Files are streamed in fixed-size pieces; memory does not grow with size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "base/file_io.h"
#include "base/file_system.h"

namespace tarnlow::hash {

inline constexpr std::size_t kHeaderBytes = 131072;
inline constexpr std::size_t kHashChunk = 65536;

// The digest of the first chunk_size bytes (the whole file when shorter).
// On failure *hex is empty and the status names the path and the OS error;
// a stop request fails it with std::errc::operation_canceled.
// Read through fs; none: the system's own files.
Status get_header_hash(const std::filesystem::path& path, std::string* hex,
                       std::size_t chunk_size = kHeaderBytes, std::stop_token cancel = {},
                       FileSystem* fs = nullptr);

// The digest of the whole file, read in pieces of chunk_size bytes.
Status get_full_hash(const std::filesystem::path& path, std::string* hex,
                     std::size_t chunk_size = kHashChunk);

// Options for reading a file to hash it.
struct HashRead {
  std::size_t chunk_size = kHashChunk;
  std::size_t limit = 0;  // stop after this many bytes; 0 reads it all
  // Read what the device holds, not what the page cache remembers: the
  // file's cached pages are dropped first (they must be clean, so flush a
  // file just written before). Best effort where the system cannot drop.
  bool bypass_cache = false;
  // Bytes to ask the device for ahead of the reading, beyond the system's
  // own small read-ahead window; 0 leaves it to the system. Worth it for one
  // reader alone on a disk: one file read cold went from 0.8-2.4 s to about
  // 0.9 s per GiB here. Two readers at once on one disk (the verification of
  // a copy) lost 10% with it, so they do without.
  std::size_t read_ahead = 0;
  // Ends the read with std::errc::operation_canceled.
  std::stop_token cancel;
  // Told the bytes read so far after every piece, on the reading thread.
  std::function<void(std::uintmax_t)> read_so_far;
  // Where the file is read from; none: the system's own files.
  FileSystem* file_system = nullptr;
};

// Only a regular file is read: a pipe or a device fails at once ("not a
// regular file") rather than blocking or never ending. *bytes, when given,
// gets the number of bytes hashed; *xxh128, when given, the file's xxh128
// (hex) from the same read.
Status hash_file(const std::filesystem::path& path, const HashRead& how, std::string* hex,
                 std::uintmax_t* bytes = nullptr, std::string* xxh128 = nullptr);

}  // namespace tarnlow::hash
