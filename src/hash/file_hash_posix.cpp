#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "base/os.h"
#include "base/regular_file.h"
#include "hash/file_hash.h"
#include "hash/sha256.h"
#include "hash/xxh128.h"

namespace tarnlow::hash {
Status hash_file(const std::filesystem::path& path, const HashRead& how, std::string* hex,
                 std::uintmax_t* bytes, std::string* xxh128) {
  hex->clear();
  if (xxh128 != nullptr) xxh128->clear();
  const UniqueFd file(open_regular_fd(path));
  if (!file.valid()) return regular_file_error(path);
  const int fd = file.get();

  if (how.bypass_cache) {
#if defined(__APPLE__)
    ::fcntl(fd, F_NOCACHE, 1);
#else
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
#endif
  }
#if !defined(__APPLE__)
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif

  std::optional<Sha256> sha;
  std::optional<Xxh128> xxh;
  try {
    sha.emplace();
    if (xxh128 != nullptr) xxh.emplace();
  } catch (const std::exception& e) {
    return Status::error(e.what());
  }
  const std::size_t chunk = std::max<std::size_t>(how.chunk_size, 1);
  std::vector<char> buffer(how.limit != 0 ? std::min(chunk, how.limit) : chunk);
  std::size_t total = 0;
  [[maybe_unused]] off_t requested = 0;
  for (;;) {
#if !defined(__APPLE__)
    // Half the window consumed: ask for the next one, so that the device
    // always has work while the digest is computed.
    const auto ahead = static_cast<off_t>(how.read_ahead);
    if (ahead != 0 && static_cast<off_t>(total) + ahead / 2 >= requested) {
      ::posix_fadvise(fd, requested, ahead, POSIX_FADV_WILLNEED);
      requested += ahead;
    }
#endif
    std::size_t want = buffer.size();
    if (how.limit != 0) want = std::min(want, how.limit - total);
    if (want == 0) break;
    if (how.cancel.stop_requested()) {
      return os_error(std::make_error_code(std::errc::operation_canceled), path);
    }
    const ssize_t got = ::read(fd, buffer.data(), want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_error(last_os_error(), path);
    }
    if (got == 0) break;
    sha->update({buffer.data(), static_cast<std::size_t>(got)});
    if (xxh) xxh->update(buffer.data(), static_cast<std::size_t>(got));
    total += static_cast<std::size_t>(got);
    if (how.read_so_far) how.read_so_far(total);
  }
  if (how.bypass_cache) {
#if !defined(__APPLE__)
    // Leave no trace in the cache either: the next check must read again.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
#endif
  }
  *hex = sha->hex_digest();
  if (xxh) *xxh128 = xxh->hex();
  if (bytes != nullptr) *bytes = total;
  return Status::ok();
}

}  // namespace tarnlow::hash
