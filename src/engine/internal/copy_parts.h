// The steps of a safe copy, apart: one read of the card's file can then feed
// several temporary copies, while a single copy still takes the system's
// fastest path. The rules of a copy (the file is the one scanned, whole and
// unchanged; the copy locked, given the permission bits and times, flushed)
// live here once, per platform.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>

#include "base/file_io.h"
#include "base/file_system.h"
#include "engine/file_walk.h"
#include "engine/internal/safe_copy.h"

namespace tarnlow::engine::internal {

// A card's file opened for one read from start to end, checked against
// what the scan saw of it (a card swapped at the same place fails here).
class SourceFile {
 public:
  Status open(FileSystem& fs, const std::filesystem::path& path, const FileInfo& scanned);
  // Up to buffer.size() bytes; *got is 0 at the end.
  Status read(std::span<char> buffer, std::size_t* got);
  // After the last read: done is exactly the size scanned (a failing card
  // gives fewer bytes, a file still being written more), and the file did
  // not change while it was read.
  Status check_whole(std::uintmax_t done) const;

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  friend class CopyWriter;
  std::filesystem::path path_;
  FileInfo scanned_;
  std::unique_ptr<ReadableFile> file_;
  NativeStat st_{};
#ifndef _WIN32
  // Whether the inode and change time can be compared with the scan's.
  bool identity_ = false;
#endif
};

// A temporary copy being written in its folder, locked from the start.
// Until finish() succeeds it removes itself when it goes.
class CopyWriter {
 public:
  Status create(FileSystem& fs, const std::filesystem::path& folder);
  // Appends a piece, starting the write-back to the disk as it goes.
  Status write(std::span<const char> piece);
  // Copies the source from where it stands to its end the fastest way the
  // system has (in the kernel where both files allow it); *done gets the
  // bytes copied. copied is told the bytes so far every few MiB.
  Status copy_from(SourceFile& source, const std::stop_token& cancel,
                   const std::function<void(std::uintmax_t)>& copied, std::uintmax_t* done);
  // The source's permission bits (0777 only) and times, then a flush to the
  // disk: the copy is whole and moves to *copy.
  Status finish(const SourceFile& source, TempCopy* copy);

 private:
  // The copy's failed write, in the words of a copy.
  Status write_failed(const Status& status) const;
  FileSystem* fs_ = nullptr;
  std::unique_ptr<WritableFile> file_;
  std::uintmax_t written_ = 0;
  std::uintmax_t flushed_ = 0;  // bytes whose write-back has been started
};

}  // namespace tarnlow::engine::internal
