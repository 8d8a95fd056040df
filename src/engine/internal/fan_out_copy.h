// One read of a card's file feeding the temporary copies of several
// destinations at once: a card is the slow end of an ingest, and
// destinations on different disks can be written side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/file_system.h"
#include "engine/file_walk.h"
#include "engine/internal/safe_copy.h"

namespace tarnlow::engine {

// What one read of a file gave.
struct FanOut {
  // The card's side: a file that is not the one scanned, a read error, more
  // or fewer bytes than scanned, a change while read, or a cancel
  // (std::errc::operation_canceled). Not ok fails every copy.
  Status source = Status::ok();
  // SHA-256 and xxh128 of the bytes as they were read, when asked for and
  // the read was whole.
  std::string digest;
  std::string xxh128;
  // One per folder: a copy that could not be made or written (a full or
  // failing destination) fails alone.
  std::vector<Status> copy_status;
  // One per folder; holds a whole, flushed temporary copy where both the
  // source and its copy_status are ok, and nothing elsewhere.
  std::vector<TempCopy> copies;
  // When verifying: the source read again from its device, and each copy
  // read back from its own (one per folder), all while the others go on, so
  // that the card is never idle while a copy is flushed or read back.
  std::optional<DeviceRead> source_again;
  std::vector<DeviceRead> copies_again;
};

// Reads files in pieces into a fixed pool of buffers shared by one writer
// per destination (and the digest), so that memory in flight stays bounded
// whatever the file's size and the number of destinations. The pool is
// kept from file to file.
class FanOutCopier {
 public:
  static constexpr std::size_t kPoolBytes = 32u << 20;

  // Every file is read and written through fs.
  explicit FanOutCopier(FileSystem& fs = real_file_system());

  // The digests even without verifying (a copy whose hashes are recorded).
  void hash_always(bool on) noexcept { hash_always_ = on; }

  // Copies source (checked against scanned, as copy_to_temp does) into a
  // temporary copy in each of folders (which must exist), reading it once.
  // A writer that fails stops and removes its copy; the others go on; the
  // read stops once no writer is left. A cancel stops the reader and every
  // writer within one piece and leaves no copy behind. read_so_far is told
  // the bytes read of the card, on the calling thread: the copy's read and
  // then, when verifying, the second read after it (up to twice the size). To verify, the digests
  // of the read are computed, the source read again once it is whole, and each copy read back once
  // flushed. flushed, when given, is called with each whole, flushed copy before it is read back,
  // on that copy's writer thread.
  FanOut copy(const std::filesystem::path& source, const FileInfo& scanned,
              const std::vector<std::filesystem::path>& folders, bool verify,
              const std::stop_token& cancel,
              const std::function<void(std::uintmax_t)>& read_so_far = {},
              const std::function<void(const std::filesystem::path&)>& flushed = {});

 private:
  FileSystem& fs_;
  std::vector<std::vector<char>> pieces_;  // allocated as a file first needs them
  bool hash_always_ = false;
};

}  // namespace tarnlow::engine
