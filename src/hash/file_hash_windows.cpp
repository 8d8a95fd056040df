/*
 * Streams a file through SHA-256, and through xxh128 when asked, using a page-aligned buffer that
 * also suits uncached reads. The loop checks for cancellation before each read and ends at the end
 * of the file or at the limit. Digests and byte count are set only after the loop, so a failed
 * read leaves the digests empty.
 */
#include <windows.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <system_error>

#include "base/file_system.h"
#include "base/os.h"
#include "hash/file_hash.h"
#include "hash/sha256.h"
#include "hash/xxh128.h"

namespace tarnlow::hash {
namespace {

// VirtualFree() with MEM_RELEASE requires a size of 0 and frees the whole reservation.
struct PageFree {
  void operator()(char* block) const { VirtualFree(block, 0, MEM_RELEASE); }
};

}  // namespace

Status hash_file(const std::filesystem::path& path, const HashRead& how, std::string* hex,
                 std::uintmax_t* bytes, std::string* xxh128) {
  hex->clear();
  if (xxh128 != nullptr) xxh128->clear();
  FileSystem& fs = how.file_system != nullptr ? *how.file_system : real_file_system();
  ReadHints hints;
  hints.bypass_cache = how.bypass_cache;
  std::unique_ptr<ReadableFile> file;
  if (Status status = fs.open_for_reading(path, hints, &file); !status.is_ok()) return status;

  // Unbuffered reads need sector-aligned buffers and sizes, which
  // page-aligned, page-multiple blocks are.
  constexpr std::size_t kAlign = 65536;
  std::size_t block = std::max<std::size_t>(how.chunk_size, 1);
  // Rounds up to a multiple of 65536: a chunk of 100000 becomes 131072.
  if (how.bypass_cache) block = (block + kAlign - 1) / kAlign * kAlign;
  std::unique_ptr<char, PageFree> buffer(
      static_cast<char*>(VirtualAlloc(nullptr, block, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)));
  if (!buffer) return os_error(last_os_error(), path);

  try {
    Sha256 sha;
    std::optional<Xxh128> xxh;
    if (xxh128 != nullptr) xxh.emplace();
    std::size_t total = 0;
    for (;;) {
      std::size_t want = block;
      // An uncached read keeps its full block size, since a size cut to the limit could be
      // unaligned; the surplus is left out of the hash below.
      if (how.limit != 0 && !how.bypass_cache) want = std::min(want, how.limit - total);
      if (want == 0) break;
      if (how.cancel.stop_requested()) {
        return os_error(std::make_error_code(std::errc::operation_canceled), path);
      }
      std::size_t got = 0;
      if (Status status = file->read({buffer.get(), want}, &got); !status.is_ok()) return status;
      if (got == 0) break;
      std::size_t use = got;
      // With a limit of 100000 and blocks of 65536, the second read may bring 65536 bytes, of
      // which 34464 are hashed.
      if (how.limit != 0) use = std::min<std::size_t>(use, how.limit - total);
      sha.update({buffer.get(), use});
      if (xxh) xxh->update(buffer.get(), use);
      total += use;
      if (how.read_so_far) how.read_so_far(total);
      // Uncached reads need this exit: their want never shrinks to 0.
      if (how.limit != 0 && total >= how.limit) break;
    }
    *hex = sha.hex_digest();
    if (xxh) *xxh128 = xxh->hex();
    if (bytes != nullptr) *bytes = total;
  } catch (const std::exception& e) {
    return Status::error(e.what());
  }
  return Status::ok();
}

}  // namespace tarnlow::hash
