/*
 * Both hashes come from hash_file: the header hash passes chunk_size as its limit too, while the
 * full hash sets no limit.
 */
#include "engine/fingerprint.h"

namespace tarnlow::engine {

IoStatus get_header_hash(const std::filesystem::path& path, std::string* hex,
                         std::size_t chunk_size) {
  return hash_file(path, {.chunk_size = chunk_size, .limit = chunk_size}, hex);
}

IoStatus get_full_hash(const std::filesystem::path& path, std::string* hex,
                       std::size_t chunk_size) {
  return hash_file(path, {.chunk_size = chunk_size}, hex);
}

}  // namespace tarnlow::engine
