/*
 * Two presets over hash_file(): the start of a file, cancellable and through a chosen file system,
 * or a whole file with read-ahead.
 */
#include "hash/file_hash.h"

namespace tarnlow::hash {

Status get_header_hash(const std::filesystem::path& path, std::string* hex, std::size_t chunk_size,
                       std::stop_token cancel, FileSystem* fs) {
  HashRead how;
  how.file_system = fs;
  how.chunk_size = chunk_size;
  // chunk_size must not be 0: a limit of 0 means no limit.
  how.limit = chunk_size;
  how.cancel = std::move(cancel);
  return hash_file(path, how, hex);
}

Status get_full_hash(const std::filesystem::path& path, std::string* hex, std::size_t chunk_size) {
  HashRead how;
  how.chunk_size = chunk_size;
  how.read_ahead = 8 << 20;
  return hash_file(path, how, hex);
}

}  // namespace tarnlow::hash
