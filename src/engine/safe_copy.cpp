/*
 * Makes temporary copies of a source and, as a separate step, proves them by reading everything
 * again. copy_to_temp drives a SourceFile and a CopyWriter through open, create, copy, check and
 * finish, and hands over a TempCopy only in that last step. verify_copies takes the digest the
 * caller kept from the first read, has read_together hash the source and the copies at once, and
 * lets compare_reads judge the results. Failures travel as Status values inside the results, so
 * one unreadable copy does not hide the outcome of the others.
 */
#include "engine/internal/safe_copy.h"

#include <thread>

#include "base/file_io.h"
#include "engine/internal/copy_parts.h"
#include "hash/file_hash.h"
#include "log/log.h"
#include "log/log_format.h"

namespace tarnlow::engine {

// Returns a reference, so an empty copy needs a path object that outlives the call: the static
// one.
const std::filesystem::path& TempCopy::path() const noexcept {
  static const std::filesystem::path kNone;
  return file_ ? file_->path() : kNone;
}

// The file is told of the release before the handle is dropped. Afterwards path() is empty and a
// second call changes nothing.
void TempCopy::release() noexcept {
  if (file_) file_->release();
  file_.reset();
}

Status copy_to_temp(const std::filesystem::path& source, const FileInfo& scanned,
                    const std::filesystem::path& folder, TempCopy* copy, std::stop_token cancel,
                    const std::function<void(std::uintmax_t)>& copied) {
  return copy_to_temp(real_file_system(), source, scanned, folder, copy, std::move(cancel), copied);
}

Status copy_to_temp(FileSystem& fs, const std::filesystem::path& source, const FileInfo& scanned,
                    const std::filesystem::path& folder, TempCopy* copy, std::stop_token cancel,
                    const std::function<void(std::uintmax_t)>& copied) {
  // The source is opened and checked first, so one that is refused never causes a temporary file
  // to be created.
  internal::SourceFile in;
  if (Status status = in.open(fs, source, scanned); !status.is_ok()) return status;
  internal::CopyWriter out;
  if (Status status = out.create(fs, folder); !status.is_ok()) return status;
  std::uintmax_t done = 0;
  if (Status status = out.copy_from(in, cancel, copied, &done); !status.is_ok()) return status;
  // Must come before finish: a short or changed source then ends here and *copy stays untouched.
  if (Status status = in.check_whole(done); !status.is_ok()) return status;
  return out.finish(in, copy);
}

DeviceRead read_from_device(FileSystem& fs, const std::filesystem::path& path,
                            std::stop_token cancel, std::function<void(std::uintmax_t)> read_so_far,
                            bool with_xxh128) {
  // The cache is bypassed because a read served from memory would say nothing about what the
  // device holds.
  const hash::HashRead how{.chunk_size = kCopyBlock,
                           .limit = 0,
                           .bypass_cache = true,
                           .cancel = std::move(cancel),
                           .read_so_far = std::move(read_so_far),
                           .file_system = &fs};
  DeviceRead read;
  read.status =
      hash::hash_file(path, how, &read.digest, &read.bytes, with_xxh128 ? &read.xxh128 : nullptr);
  return read;
}

Verified compare_reads(const DeviceRead& first_read, const DeviceRead& source_again,
                       const std::vector<DeviceRead>& copies_again, std::uintmax_t size) {
  Verified verified;
  verified.source = source_again.status;
  // Without a first digest the second read of the source becomes the reference. The source is then
  // compared with itself, and source_equal rests on its status and size alone.
  const DeviceRead& base = first_read.digest.empty() ? source_again : first_read;
  const std::string& reference = base.digest;
  verified.sha256 = base.digest;
  verified.xxh128 = base.xxh128;
  // Equal digests of equally short reads prove nothing: the sizes count too.
  verified.source_equal =
      source_again.status.is_ok() && source_again.digest == reference && source_again.bytes == size;
  // Results are appended in the order of copies_again, so index i means the same copy in both
  // lists. With size 1000, a copy that gave 600 bytes is unequal whatever its digest.
  for (const DeviceRead& read : copies_again) {
    verified.copy_status.push_back(read.status);
    verified.copy_equal.push_back(read.status.is_ok() && read.digest == reference &&
                                  read.bytes == size);
  }
  return verified;
}

ReadTogether read_together(FileSystem& fs, const std::filesystem::path& file,
                           const std::vector<std::filesystem::path>& others, std::stop_token cancel,
                           const std::function<void(std::uintmax_t)>& file_so_far) {
  // Every device is read at once: it costs the slowest read, not all.
  ReadTogether reads;
  // Sized before any thread starts: each reader writes only its own element, so no lock is needed,
  // and the vector must not grow while they run.
  reads.others.resize(others.size());
  std::vector<std::thread> readers;
  const auto read_other = [&](std::size_t i) {
    try {
      reads.others[i] = read_from_device(fs, others[i], cancel);
    } catch (const std::exception& e) {  // out of memory: this copy unread, never the process
      reads.others[i].status = Status::error(e.what());
    }
  };
  // Without a thread to be had, the rest are read here, one after another.
  std::size_t started = 0;
  // started counts the threads that really began. If the third of four cannot start, it stays 2
  // and the loop below reads copies 2 and 3 on this thread.
  try {
    readers.reserve(others.size());
    for (; started < others.size(); ++started) {
      readers.emplace_back(read_other, started);
    }
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  // Nothing may be thrown past this point while readers are joinable: destroying a joinable
  // std::thread ends the process.
  try {
    reads.file = read_from_device(fs, file, cancel, file_so_far, true);
  } catch (const std::exception& e) {
    reads.file.status = Status::error(e.what());
  }
  for (std::size_t i = started; i < others.size(); ++i) read_other(i);
  // The readers hold references to locals of this function, so all must end before it returns.
  for (std::thread& reader : readers) reader.join();
  return reads;
}

Verified verify_copies(const std::filesystem::path& source, const DeviceRead& first_read,
                       const std::vector<const TempCopy*>& copies, std::uintmax_t size,
                       std::stop_token cancel,
                       const std::function<void(std::uintmax_t)>& source_so_far) {
  return verify_copies(real_file_system(), source, first_read, copies, size, std::move(cancel),
                       source_so_far);
}

Verified verify_copies(FileSystem& fs, const std::filesystem::path& source,
                       const DeviceRead& first_read, const std::vector<const TempCopy*>& copies,
                       std::uintmax_t size, std::stop_token cancel,
                       const std::function<void(std::uintmax_t)>& source_so_far) {
  std::vector<std::filesystem::path> paths;
  // Each pointer is dereferenced, so none may be null. The order is kept, so copy_equal[i] speaks
  // of copies[i].
  for (const TempCopy* copy : copies) paths.push_back(copy->path());
  const ReadTogether reads = read_together(fs, source, paths, std::move(cancel), source_so_far);
  return compare_reads(first_read, reads.file, reads.others, size);
}

void remove_stale_copies(const std::vector<std::string>& paths, FileSystem& fs) {
  for (const std::string& path : paths) {
    bool removed = false;
    // One that cannot be removed stays: the next run tries again.
    if (fs.remove_stale_copy(utf8_path(path), &removed).is_ok() && removed) {
      log::engine().info("Removed a temporary copy left by an interrupted run: {}",
                         log::printable(path));
    }
  }
}

}  // namespace tarnlow::engine
