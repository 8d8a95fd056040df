#include "engine/safe_copy.h"

#include <thread>

#include "engine/fingerprint.h"

namespace tarnlow::engine {

IoStatus verify_copy(const std::filesystem::path& source, const TempCopy& copy, bool* equal,
                     std::stop_token cancel) {
  *equal = false;
  const HashRead how{.chunk_size = kCopyBlock, .limit = 0, .bypass_cache = true, .cancel = cancel};
  std::string source_hex;
  IoStatus source_status = IoStatus::ok();
  // Both devices are read at once: the check costs the slower read, not both.
  std::thread source_reader([&] { source_status = hash_file(source, how, &source_hex); });
  std::string copy_hex;
  const IoStatus copy_status = hash_file(copy.path(), how, &copy_hex);
  source_reader.join();
  if (!source_status.is_ok()) return source_status;
  if (!copy_status.is_ok()) return copy_status;
  *equal = source_hex == copy_hex;
  return IoStatus::ok();
}

}  // namespace tarnlow::engine
