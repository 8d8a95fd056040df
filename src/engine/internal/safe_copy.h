// Copies that never leave a partial file under a real name.
//
// A copy is written to a hidden temporary file (".tarnlow-XXXXXX.part") in
// the target's folder, given the source's permission bits and access and
// modification times, and flushed to disk. It can then be checked against
// the source, reading both from their devices rather than the page cache,
// and only then put in place under its real name.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/file_walk.h"

#include "base/file_io.h"
#include "base/file_system.h"

namespace tarnlow::engine {

// Block size of copies and of the reads that verify them.
inline constexpr std::size_t kCopyBlock = 1 << 20;

// A temporary copy that removes itself unless placed. While it exists it
// holds a lock on its file, so that a sweep of stale copies (another job,
// another Tarnlow) never takes one that is being written.
class TempCopy {
 public:
  TempCopy() = default;
  TempCopy(std::unique_ptr<WritableFile> file, FileSystem& fs) : file_(std::move(file)), fs_(&fs) {}

  // Empty when there is none.
  const std::filesystem::path& path() const noexcept;
  // The file system it was written through, which places it.
  FileSystem& file_system() const noexcept { return *fs_; }
  // Placed under its real name: nothing to remove, the lock goes.
  void release() noexcept;

 private:
  std::unique_ptr<WritableFile> file_;  // removes itself when it goes
  FileSystem* fs_ = nullptr;
};

// Writes the copy of source into folder (which must exist). On failure
// nothing is left behind, and the status says which side failed, naming its
// path. The copy fails when the file opened is not the one scanned (device,
// size and modification time of `scanned`, and its inode and change time
// where the file system keeps them, as FAT, exFAT and FUSE ones do not: a
// card swapped at the same place), when the source gives more or fewer
// bytes than scanned.size (a failing card or reader), or when it changes
// while it is copied. Only the permission bits 0777 are carried over, never
// setuid, setgid or sticky.
// Windows: a read-only source gives a read-only copy. A cancel request ends
// the copy with std::errc::operation_canceled. copied, when given, is told
// the bytes copied so far every few MiB.
Status copy_to_temp(FileSystem& fs, const std::filesystem::path& source, const FileInfo& scanned,
                    const std::filesystem::path& folder, TempCopy* copy,
                    std::stop_token cancel = {},
                    const std::function<void(std::uintmax_t copied)>& copied = {});
// The same through the system's own files.
Status copy_to_temp(const std::filesystem::path& source, const FileInfo& scanned,
                    const std::filesystem::path& folder, TempCopy* copy,
                    std::stop_token cancel = {},
                    const std::function<void(std::uintmax_t copied)>& copied = {});

// A file read whole from its device (its cached pages dropped) and hashed.
struct DeviceRead {
  Status status = Status::ok();
  std::string digest;  // SHA-256
  std::string xxh128;  // when asked for
  std::uintmax_t bytes = 0;
};
// read_so_far is told the bytes read after every piece. with_xxh128 adds the
// file's xxh128, from the same read.
DeviceRead read_from_device(FileSystem& fs, const std::filesystem::path& path,
                            std::stop_token cancel = {},
                            std::function<void(std::uintmax_t)> read_so_far = {},
                            bool with_xxh128 = false);

// A file and others read at once, each from its device: the file with its
// xxh128 too (on the calling thread, told to file_so_far), the others with
// SHA-256 alone.
struct ReadTogether {
  DeviceRead file;
  std::vector<DeviceRead> others;
};
ReadTogether read_together(FileSystem& fs, const std::filesystem::path& file,
                           const std::vector<std::filesystem::path>& others,
                           std::stop_token cancel = {},
                           const std::function<void(std::uintmax_t)>& file_so_far = {});

// What reading a file again and its copies back found.
struct Verified {
  // The source read again: its read failed, or it is not what was copied.
  Status source = Status::ok();
  bool source_equal = false;
  // The source's hashes from the read the check rests on (the first read's,
  // else the second's): SHA-256, and xxh128 where that read gave one.
  std::string sha256;
  std::string xxh128;
  // One per copy.
  std::vector<Status> copy_status;
  std::vector<bool> copy_equal;
};

// Compares the source read again and each copy read back with first_read,
// the read that made the copies (its SHA-256, and its xxh128 when it gave
// one): a card that gives other bytes the second time fails every copy, a
// copy that differs fails alone. With first_read's digest empty (a copy
// made without a digest) the copies are compared with the source's second
// read. Every read must have given exactly size bytes.
Verified compare_reads(const DeviceRead& first_read, const DeviceRead& source_again,
                       const std::vector<DeviceRead>& copies_again, std::uintmax_t size);

// Reads the source again (with its xxh128) and every copy back, all at
// once, each from its device, and compares them (compare_reads).
// source_so_far is told the bytes of the source read again, on the calling
// thread.
Verified verify_copies(FileSystem& fs, const std::filesystem::path& source,
                       const DeviceRead& first_read, const std::vector<const TempCopy*>& copies,
                       std::uintmax_t size, std::stop_token cancel = {},
                       const std::function<void(std::uintmax_t)>& source_so_far = {});
// The same through the system's own files.
Verified verify_copies(const std::filesystem::path& source, const DeviceRead& first_read,
                       const std::vector<const TempCopy*>& copies, std::uintmax_t size,
                       std::stop_token cancel = {},
                       const std::function<void(std::uintmax_t)>& source_so_far = {});

// Gives the copy its real name, through the file system that wrote it, and
// flushes the folder's entries. With replace false an existing target is
// never overwritten: the call fails with std::errc::file_exists instead. A
// folder whose flush fails fails the call, the copy then under its real
// name but not known to be on the disk.
Status place_copy(TempCopy& copy, const std::filesystem::path& target, bool replace);

// Removes temporary copies (our own naming) left by a run that crashed or was
// killed, passing over any that a running copy holds locked, or that are
// younger than a few seconds (one being created has not taken its lock yet).
// Logs each removal. The paths are UTF-8 texts, as the index keeps them.
void remove_stale_copies(const std::vector<std::string>& paths,
                         FileSystem& fs = real_file_system());

}  // namespace tarnlow::engine
