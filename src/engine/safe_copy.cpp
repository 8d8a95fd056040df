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
  const Verified verified = verify_copies(source, {}, {&copy}, size, std::move(cancel));
  *equal = verified.source_equal && verified.copy_equal[0];
  if (!verified.source.is_ok()) return verified.source;
  return verified.copy_status[0];
}

DeviceRead read_from_device(const std::filesystem::path& path, std::stop_token cancel,
                            std::function<void(std::uintmax_t)> read_so_far) {
  const HashRead how{.chunk_size = kCopyBlock,
                     .limit = 0,
                     .bypass_cache = true,
                     .cancel = std::move(cancel),
                     .read_so_far = std::move(read_so_far)};
  DeviceRead read;
  read.status = hash_file(path, how, &read.digest, &read.bytes);
  return read;
}

Verified compare_reads(const std::string& first_read, const DeviceRead& source_again,
                       const std::vector<DeviceRead>& copies_again, std::uintmax_t size) {
  Verified verified;
  verified.source = source_again.status;
  const std::string& reference = first_read.empty() ? source_again.digest : first_read;
  // Equal digests of equally short reads prove nothing: the sizes count too.
  verified.source_equal =
      source_again.status.is_ok() && source_again.digest == reference && source_again.bytes == size;
  for (const DeviceRead& read : copies_again) {
    verified.copy_status.push_back(read.status);
    verified.copy_equal.push_back(read.status.is_ok() && read.digest == reference &&
                                  read.bytes == size);
  }
  return verified;
}

Verified verify_copies(const std::filesystem::path& source, const std::string& first_read,
                       const std::vector<const TempCopy*>& copies, std::uintmax_t size,
                       std::stop_token cancel,
                       const std::function<void(std::uintmax_t)>& source_so_far) {
  // Every device is read at once: the check costs the slowest read, not all.
  std::vector<DeviceRead> reads(copies.size());
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    readers.emplace_back([&, i] { reads[i] = read_from_device(copies[i]->path(), cancel); });
  }
  const DeviceRead again = read_from_device(source, cancel, source_so_far);
  for (std::thread& reader : readers) reader.join();
  return compare_reads(first_read, again, reads, size);
}

}  // namespace tarnlow::engine
