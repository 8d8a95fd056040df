#include "engine/internal/fan_out_copy.h"

#include <condition_variable>
#include <optional>
#include <span>
#include <system_error>
#include <thread>

#include "base/mutex.h"
#include "engine/internal/copy_parts.h"
#include "hash/sha256.h"
#include "hash/xxh128.h"

namespace tarnlow::engine {
namespace {

// The pieces of one file in flight, a ring over the pool: the reader fills a
// piece once every consumer (each writer, the digest) is done with it.
// Consumers take every piece in order; one that has failed keeps taking
// them without using them, so that the reader never waits for it.
class Ring {
 public:
  Ring(std::vector<std::vector<char>>& pieces, std::size_t consumers, std::size_t writers)
      : pieces_(pieces), slots_(pieces.size()), consumers_(consumers), live_writers_(writers) {}

  // The reader's next piece to fill, once free; nullptr when the read must
  // stop (a cancel, or no writer left).
  std::vector<char>* next_free(std::uint64_t seq, const std::stop_token& cancel) {
    UniqueLock lock(mutex_);
    Slot& slot = slots_[seq % slots_.size()];
    // A wait that finds its condition true at once does not look at the
    // stop: the stop is looked at after it.
    if (!ready_.wait(lock, cancel,
                     [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
                       return slot.pending == 0 || live_writers_ == 0;
                     }) ||
        live_writers_ == 0 || cancel.stop_requested()) {
      return nullptr;
    }
    return &pieces_[seq % slots_.size()];
  }

  void publish(std::uint64_t seq, std::size_t size) {
    const MutexLock lock(mutex_);
    Slot& slot = slots_[seq % slots_.size()];
    slot.size = size;
    slot.pending = consumers_;
    published_ = seq + 1;
    ready_.notify_all();
  }

  // No more pieces. At the source's end (whole) the consumers take what is
  // published yet; otherwise (a cancel, a failed read) they stop at once.
  void end(bool whole) {
    const MutexLock lock(mutex_);
    ended_ = true;
    whole_ = whole;
    ready_.notify_all();
  }

  // Piece seq for a consumer, waiting for it; nothing once the read ended
  // before it. *whole then tells whether the read reached the source's end.
  std::optional<std::span<const char>> take(std::uint64_t seq, bool* whole) {
    UniqueLock lock(mutex_);
    ready_.wait(lock,
                [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return published_ > seq || ended_; });
    if (published_ <= seq || (ended_ && !whole_)) {
      *whole = whole_;
      return std::nullopt;
    }
    const Slot& slot = slots_[seq % slots_.size()];
    return std::span<const char>(pieces_[seq % slots_.size()].data(), slot.size);
  }

  void done_with(std::uint64_t seq) {
    const MutexLock lock(mutex_);
    if (--slots_[seq % slots_.size()].pending == 0) ready_.notify_all();
  }

  void writer_failed() {
    const MutexLock lock(mutex_);
    --live_writers_;
    ready_.notify_all();
  }

 private:
  struct Slot {
    std::size_t size = 0;
    std::size_t pending = 0;  // consumers yet to take it
  };
  std::vector<std::vector<char>>& pieces_;
  std::vector<Slot> slots_ ABSL_GUARDED_BY(mutex_);
  const std::size_t consumers_;
  Mutex mutex_;
  std::condition_variable_any ready_;
  std::uint64_t published_ ABSL_GUARDED_BY(mutex_) = 0;
  std::size_t live_writers_ ABSL_GUARDED_BY(mutex_);
  bool ended_ ABSL_GUARDED_BY(mutex_) = false;
  bool whole_ ABSL_GUARDED_BY(mutex_) = false;
};

// Takes every piece in order and hands it to use() until use() fails; true
// when the read reached the source's end and every piece was used.
template <typename Use>
bool consume(Ring& ring, Use use) {
  bool failed = false;
  for (std::uint64_t seq = 0;; ++seq) {
    bool whole = false;
    const auto piece = ring.take(seq, &whole);
    if (!piece) return whole && !failed;
    if (!failed && !use(*piece)) failed = true;
    ring.done_with(seq);
  }
}

// How the read of a source into the ring ended.
struct ReadEnd {
  std::uintmax_t total = 0;     // bytes read
  bool whole = false;           // it reached the source's end
  bool no_writer_left = false;  // it stopped because every writer had failed
};

// Opens a temporary copy in each folder, each status telling how its own
// went; the number of copies opened.
std::size_t create_copies(FileSystem& fs, const std::vector<std::filesystem::path>& folders,
                          std::vector<internal::CopyWriter>& writers, std::vector<Status>& status) {
  std::size_t live = 0;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    status[i] = writers[i].create(fs, folders[i]);
    if (status[i].is_ok()) ++live;
  }
  return live;
}

// One destination's writer thread: every piece into its temporary copy,
// then, once all is written, the copy flushed, shown to flushed and, with
// read_back, read back from its device. Whatever goes wrong here fails this
// copy (in status), never the process.
void write_copy(FileSystem& fs, Ring& ring, internal::CopyWriter& writer,
                const internal::SourceFile& in, const std::stop_token& cancel,
                const std::function<void(const std::filesystem::path&)>& flushed, Status& status,
                TempCopy& copy, DeviceRead* read_back) {
  const bool all_written = consume(ring, [&](std::span<const char> piece) {
    try {
      status = writer.write(piece);
    } catch (const std::exception& e) {
      status = Status::error(e.what());
    }
    if (!status.is_ok()) ring.writer_failed();
    return status.is_ok();
  });
  // Flushed and read back here, each destination at once with the
  // others; a source found wrong at its end still discards the copy.
  if (!all_written) return;
  try {
    status = writer.finish(in, &copy);
    if (!status.is_ok()) return;
    if (flushed) flushed(copy.path());
    if (read_back != nullptr) *read_back = read_from_device(fs, copy.path(), cancel);
  } catch (const std::exception& e) {
    status = Status::error(e.what());
    copy = TempCopy();
  }
}

// The digest's thread: every piece into both hashes (which neither allocate
// nor throw).
void hash_pieces(Ring& ring, hash::Sha256& sha, hash::Xxh128& xxh) {
  consume(ring, [&](std::span<const char> piece) {
    sha.update(piece);
    xxh.update(piece.data(), piece.size());
    return true;
  });
}

// The reader, on the calling thread: the source into the ring piece by
// piece, read_so_far told the bytes read after each, until the source's
// end, a read error (in *status), a cancel, no writer left, or more bytes
// than scanned. The ring is not ended here.
ReadEnd read_pieces(Ring& ring, internal::SourceFile& in, std::uintmax_t scanned_size,
                    const std::stop_token& cancel,
                    const std::function<void(std::uintmax_t)>& read_so_far, Status* status) {
  ReadEnd read;
  for (std::uint64_t seq = 0;; ++seq) {
    std::vector<char>* piece = ring.next_free(seq, cancel);
    if (piece == nullptr) {
      read.no_writer_left = !cancel.stop_requested();
      return read;
    }
    if (piece->empty()) piece->resize(kCopyBlock);
    std::size_t got = 0;
    *status = in.read(*piece, &got);
    if (!status->is_ok()) return read;
    if (got == 0) {
      read.whole = true;
      return read;
    }
    read.total += got;
    ring.publish(seq, got);
    if (read_so_far) read_so_far(read.total);
    // A file that outgrew its scan fails at once, not after reading on.
    if (read.total > scanned_size) return read;
  }
}

// The source's verdict once every thread has ended: a cancel, or a read
// that is not the whole file as scanned, fails it; a failed source
// discards every copy.
void settle(FanOut& out, const internal::SourceFile& in, const std::filesystem::path& source,
            const ReadEnd& read, const std::stop_token& cancel) {
  if (cancel.stop_requested()) {
    out.source = os_error(std::make_error_code(std::errc::operation_canceled), source);
  } else if (out.source.is_ok() && !read.no_writer_left) {
    out.source = in.check_whole(read.total);
  }
  if (!out.source.is_ok()) {
    for (TempCopy& copy : out.copies) copy = TempCopy();
  }
}

}  // namespace

FanOutCopier::FanOutCopier(FileSystem& fs) : fs_(fs), pieces_(kPoolBytes / kCopyBlock) {}

FanOut FanOutCopier::copy(const std::filesystem::path& source, const FileInfo& scanned,
                          const std::vector<std::filesystem::path>& folders, bool verify,
                          const std::stop_token& cancel,
                          const std::function<void(std::uintmax_t)>& read_so_far,
                          const std::function<void(const std::filesystem::path&)>& flushed) {
  FanOut out;
  out.copy_status.assign(folders.size(), Status::ok());
  out.copies.resize(folders.size());
  if (verify) out.copies_again.resize(folders.size());
  internal::SourceFile in;
  out.source = in.open(fs_, source, scanned);
  if (!out.source.is_ok()) return out;
  std::vector<internal::CopyWriter> writers(folders.size());
  const std::size_t live = create_copies(fs_, folders, writers, out.copy_status);
  if (live == 0) return out;

  std::optional<hash::Sha256> sha;
  std::optional<hash::Xxh128> xxh;
  if (verify || hash_always_) {
    sha.emplace();
    xxh.emplace();
  }
  Ring ring(pieces_, live + (sha ? 1 : 0), live);
  std::vector<std::thread> threads;
  const auto join_all = [&threads] {
    for (std::thread& thread : threads) thread.join();
  };
  ReadEnd read;
  try {
    for (std::size_t i = 0; i < folders.size(); ++i) {
      if (!out.copy_status[i].is_ok()) continue;
      threads.emplace_back([&, i] {
        write_copy(fs_, ring, writers[i], in, cancel, flushed, out.copy_status[i], out.copies[i],
                   verify ? &out.copies_again[i] : nullptr);
      });
    }
    if (sha) threads.emplace_back([&] { hash_pieces(ring, *sha, *xxh); });
    read = read_pieces(ring, in, scanned.size, cancel, read_so_far, &out.source);
  } catch (...) {
    // No thread is left waiting for pieces that will never come.
    ring.end(false);
    join_all();
    throw;
  }
  ring.end(read.whole && !cancel.stop_requested());
  if (verify && read.whole && out.source.is_ok()) {
    // The card reads again while the writers finish and flush.
    try {
      out.source_again = read_from_device(fs_, source, cancel, [&](std::uintmax_t again) {
        if (read_so_far) read_so_far(read.total + again);
      });
    } catch (...) {
      join_all();
      throw;
    }
  }
  join_all();
  settle(out, in, source, read, cancel);
  if (out.source.is_ok() && sha && read.whole) {
    out.digest = sha->hex_digest();
    out.xxh128 = xxh->hex();
  }
  return out;
}

}  // namespace tarnlow::engine
