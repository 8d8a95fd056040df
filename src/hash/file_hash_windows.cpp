#include <windows.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <system_error>

#include "base/os.h"
#include "hash/file_hash.h"
#include "hash/sha256.h"
#include "hash/xxh128.h"

namespace tarnlow::hash {
namespace {

struct PageFree {
  void operator()(char* block) const { VirtualFree(block, 0, MEM_RELEASE); }
};

}  // namespace

Status hash_file(const std::filesystem::path& path, const HashRead& how, std::string* hex,
                 std::uintmax_t* bytes, std::string* xxh128) {
  hex->clear();
  if (xxh128 != nullptr) xxh128->clear();
  // Unbuffered reads go to the device; they need sector-aligned buffers and
  // sizes, which page-aligned, page-multiple blocks are.
  const DWORD flags = FILE_FLAG_SEQUENTIAL_SCAN | (how.bypass_cache ? FILE_FLAG_NO_BUFFERING : 0);
  const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      flags, nullptr));
  if (!file.valid()) return os_error(last_os_error(), path);
  const HANDLE raw = file.get();
  if (GetFileType(raw) != FILE_TYPE_DISK) {
    return Status::error("not a regular file: '" + path.string() + "'",
                         std::make_error_code(std::errc::invalid_argument));
  }

  constexpr std::size_t kAlign = 65536;
  std::size_t block = std::max<std::size_t>(how.chunk_size, 1);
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
      if (how.limit != 0 && !how.bypass_cache) want = std::min(want, how.limit - total);
      if (want == 0) break;
      if (how.cancel.stop_requested()) {
        return os_error(std::make_error_code(std::errc::operation_canceled), path);
      }
      DWORD got = 0;
      if (!ReadFile(raw, buffer.get(), static_cast<DWORD>(want), &got, nullptr))
        return os_error(last_os_error(), path);
      if (got == 0) break;
      std::size_t use = got;
      if (how.limit != 0) use = std::min<std::size_t>(use, how.limit - total);
      sha.update({buffer.get(), use});
      if (xxh) xxh->update(buffer.get(), use);
      total += use;
      if (how.read_so_far) how.read_so_far(total);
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
