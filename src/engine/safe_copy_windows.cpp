/*
 * Carries out the steps of a copy on Windows: read the source block by block, write it to a
 * temporary file, and rename that to its real name. CopyWriter must be created before it is
 * written to, and finish gives its file away to the TempCopy, which place_copy later renames.
 */
#include <windows.h>

#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "base/file_io.h"
#include "base/file_system.h"
#include "base/os.h"
#include "engine/internal/copy_parts.h"
#include "engine/internal/safe_copy.h"

namespace tarnlow::engine {
namespace internal {

Status SourceFile::open(FileSystem& fs, const std::filesystem::path& path,
                        const FileInfo& scanned) {
  path_ = path;
  scanned_ = scanned;
  ReadHints hints;
  // Asks that nobody else can write to the source while this handle is open.
  hints.deny_writers = true;
  if (Status status = fs.open_for_reading(path, hints, &file_); !status.is_ok()) return status;
  return file_->stat(&st_);
}

Status SourceFile::read(std::span<char> buffer, std::size_t* got) {
  Status status = file_->read(buffer, got);
  if (status.is_ok()) return status;
  return Status::error("reading the source failed: " + status.message());
}

Status SourceFile::check_whole(std::uintmax_t done) const {
  // A source scanned at 5000 bytes that gave 4096 fails here, although each read succeeded.
  if (done != scanned_.size) {
    return Status::error("the source gave " + std::to_string(done) + " of its " +
                         std::to_string(scanned_.size) + " bytes: '" + path_.string() + "'");
  }
  return Status::ok();
}

Status CopyWriter::create(FileSystem& fs, const std::filesystem::path& folder) {
  fs_ = &fs;
  return fs.create_temporary(folder, &file_);
}

Status CopyWriter::write_failed(const Status& status) const {
  return Status::error("writing the copy failed: " + status.message());
}

Status CopyWriter::write(std::span<const char> piece) {
  if (Status status = file_->write(piece); !status.is_ok()) return write_failed(status);
  written_ += piece.size();
  return Status::ok();
}

Status CopyWriter::copy_from(SourceFile& source, const std::stop_token& cancel,
                             const std::function<void(std::uintmax_t)>& copied,
                             std::uintmax_t* done) {
  std::vector<char> buffer(kCopyBlock);
  *done = 0;
  for (;;) {
    // Looked at once per block, so a cancel request takes effect after at most one more block of
    // kCopyBlock bytes.
    if (cancel.stop_requested()) {
      return os_error(std::make_error_code(std::errc::operation_canceled), source.path());
    }
    std::size_t got = 0;
    if (Status status = source.read(buffer, &got); !status.is_ok()) return status;
    if (got == 0) return Status::ok();
    // *done grows only after the write succeeded, so on any early return it still tells how much
    // reached the copy.
    if (Status status = write({buffer.data(), got}); !status.is_ok()) return status;
    *done += got;
    if (copied) copied(*done);
  }
}

Status CopyWriter::finish(const SourceFile& source, TempCopy* copy) {
  // The file is moved out only on success; after a failure the writer still owns it.
  if (Status status = file_->finish(source.st_); !status.is_ok()) return write_failed(status);
  *copy = TempCopy(std::move(file_), *fs_);
  return Status::ok();
}

}  // namespace internal

Status place_copy(TempCopy& copy, const std::filesystem::path& target, bool replace) {
  // Shown under its real name; read-only stays.
  const DWORD attributes = GetFileAttributesW(copy.path().c_str());
  // Only the hidden bit goes: read-only and hidden (3) becomes read-only (1). Hidden alone would
  // leave 0, so the normal attribute stands in for it.
  const DWORD shown = attributes == INVALID_FILE_ATTRIBUTES
                          ? FILE_ATTRIBUTE_NORMAL
                          : attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN);
  SetFileAttributesW(copy.path().c_str(), shown == 0 ? FILE_ATTRIBUTE_NORMAL : shown);
  if (Status status = copy.file_system().rename(copy.path(), target, replace); !status.is_ok()) {
    // The rename failed, so the file is still a temporary one and gets its former attributes back.
    // It is not released either, and stays with its TempCopy.
    SetFileAttributesW(copy.path().c_str(),
                       attributes == INVALID_FILE_ATTRIBUTES ? FILE_ATTRIBUTE_HIDDEN : attributes);
    return status;
  }
  copy.release();
  return Status::ok();
}

}  // namespace tarnlow::engine
