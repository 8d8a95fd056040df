/*
 * Streams a file through SHA-256, and through xxh128 when asked, so that one read yields both
 * digests. Each round hints the device ahead, checks for cancellation, reads a piece and feeds the
 * hashers. The outputs are written only after the last piece, so an early return leaves the
 * digests empty and *bytes untouched.
 */
#include <sys/types.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "base/file_system.h"
#include "hash/file_hash.h"
#include "hash/sha256.h"
#include "hash/xxh128.h"

namespace tarnlow::hash {
Status hash_file(const std::filesystem::path& path, const HashRead& how, std::string* hex,
                 std::uintmax_t* bytes, std::string* xxh128) {
  hex->clear();
  if (xxh128 != nullptr) xxh128->clear();
  FileSystem& fs = how.file_system != nullptr ? *how.file_system : real_file_system();
  ReadHints hints;
  hints.bypass_cache = how.bypass_cache;
  std::unique_ptr<ReadableFile> file;
  if (Status status = fs.open_for_reading(path, hints, &file); !status.is_ok()) return status;

  std::optional<Sha256> sha;
  std::optional<Xxh128> xxh;
  // The hashers' constructors throw when their library fails them; callers get a Status instead.
  try {
    sha.emplace();
    if (xxh128 != nullptr) xxh.emplace();
  } catch (const std::exception& e) {
    return Status::error(e.what());
  }
  const std::size_t chunk = std::max<std::size_t>(how.chunk_size, 1);
  // A limit below the chunk size shrinks the buffer, so a small header read allocates no more than
  // it needs.
  std::vector<char> buffer(how.limit != 0 ? std::min(chunk, how.limit) : chunk);
  std::size_t total = 0;
  [[maybe_unused]] off_t requested = 0;
  for (;;) {
#if !defined(__APPLE__)
    // Half the window consumed: ask for the next one, so that the device
    // always has work while the digest is computed.
    const auto ahead = static_cast<off_t>(how.read_ahead);
    // With 8 MiB ahead, the first round requests bytes 0 to 8 MiB; once total reaches 4 MiB the
    // next request covers 8 to 16 MiB.
    if (ahead != 0 && static_cast<off_t>(total) + ahead / 2 >= requested) {
      file->will_need(static_cast<std::uint64_t>(requested), static_cast<std::uint64_t>(ahead));
      requested += ahead;
    }
#endif
    std::size_t want = buffer.size();
    // Reads may come back short: with a limit of 100 and 60 bytes read, 40 are still wanted. At
    // the limit want is 0 and the loop ends.
    if (how.limit != 0) want = std::min(want, how.limit - total);
    if (want == 0) break;
    if (how.cancel.stop_requested()) {
      return os_error(std::make_error_code(std::errc::operation_canceled), path);
    }
    std::size_t got = 0;
    if (Status status = file->read({buffer.data(), want}, &got); !status.is_ok()) return status;
    if (got == 0) break;
    sha->update({buffer.data(), got});
    if (xxh) xxh->update(buffer.data(), got);
    total += got;
    if (how.read_so_far) how.read_so_far(total);
  }
  // Leave no trace in the cache either: the next check must read again.
  if (how.bypass_cache) file->drop_cache();
  *hex = sha->hex_digest();
  if (xxh) *xxh128 = xxh->hex();
  if (bytes != nullptr) *bytes = total;
  return Status::ok();
}

}  // namespace tarnlow::hash
