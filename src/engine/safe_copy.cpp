#include "engine/safe_copy.h"

#include <thread>

#include "engine/fingerprint.h"
#include "engine/internal/copy_parts.h"

namespace tarnlow::engine {

IoStatus copy_to_temp(const std::filesystem::path& source, const FileInfo& scanned,
                      const std::filesystem::path& folder, TempCopy* copy, std::stop_token cancel,
                      const std::function<void(std::uintmax_t)>& copied) {
  internal::SourceFile in;
  if (IoStatus status = in.open(source, scanned); !status.is_ok()) return status;
  internal::CopyWriter out;
  if (IoStatus status = out.create(folder); !status.is_ok()) return status;
  std::uintmax_t done = 0;
  if (IoStatus status = out.copy_from(in, cancel, copied, &done); !status.is_ok()) return status;
  if (IoStatus status = in.check_whole(done); !status.is_ok()) return status;
  return out.finish(in, copy);
}

IoStatus verify_copy(const std::filesystem::path& source, const TempCopy& copy, std::uintmax_t size,
                     bool* equal, std::stop_token cancel) {
  *equal = false;
  const HashRead how{.chunk_size = kCopyBlock, .limit = 0, .bypass_cache = true, .cancel = cancel};
  std::string source_hex;
  std::uintmax_t source_bytes = 0;
  IoStatus source_status = IoStatus::ok();
  // Both devices are read at once: the check costs the slower read, not both.
  std::thread source_reader(
      [&] { source_status = hash_file(source, how, &source_hex, &source_bytes); });
  std::string copy_hex;
  std::uintmax_t copy_bytes = 0;
  const IoStatus copy_status = hash_file(copy.path(), how, &copy_hex, &copy_bytes);
  source_reader.join();
  if (!source_status.is_ok()) return source_status;
  if (!copy_status.is_ok()) return copy_status;
  // Equal digests of equally short reads prove nothing: the sizes count too.
  *equal = source_hex == copy_hex && source_bytes == size && copy_bytes == size;
  return IoStatus::ok();
}

}  // namespace tarnlow::engine
