#include "engine/internal/fan_out_copy.h"

#include <condition_variable>
#include <optional>
#include <span>
#include <system_error>
#include <thread>

#include "ascmhl/hashes.h"
#include "engine/internal/copy_parts.h"
#include "engine/internal/sha256.h"
#include "settings/mutex.h"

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

}  // namespace

FanOutCopier::FanOutCopier() : pieces_(kPoolBytes / kCopyBlock) {}

FanOut FanOutCopier::copy(const std::filesystem::path& source, const FileInfo& scanned,
                          const std::vector<std::filesystem::path>& folders, bool verify,
                          const std::stop_token& cancel,
                          const std::function<void(std::uintmax_t)>& read_so_far,
                          const std::function<void(const std::filesystem::path&)>& flushed) {
  FanOut out;
  out.copy_status.assign(folders.size(), IoStatus::ok());
  out.copies.resize(folders.size());
  if (verify) out.copies_again.resize(folders.size());
  internal::SourceFile in;
  out.source = in.open(source, scanned);
  if (!out.source.is_ok()) return out;
  std::vector<internal::CopyWriter> writers(folders.size());
  std::size_t live = 0;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    out.copy_status[i] = writers[i].create(folders[i]);
    if (out.copy_status[i].is_ok()) ++live;
  }
  if (live == 0) return out;

  std::optional<Sha256> sha;
  std::optional<ascmhl::Xxh128> xxh;
  if (verify || hash_always_) {
    sha.emplace();
    xxh.emplace();
  }
  Ring ring(pieces_, live + (sha ? 1 : 0), live);
  std::vector<std::thread> threads;
  std::uintmax_t total = 0;
  bool whole = false;
  bool no_writer_left = false;
  try {
    for (std::size_t i = 0; i < folders.size(); ++i) {
      if (!out.copy_status[i].is_ok()) continue;
      threads.emplace_back([&, i] {
        // Whatever goes wrong here fails this copy, never the process.
        IoStatus& status = out.copy_status[i];
        const bool all_written = consume(ring, [&](std::span<const char> piece) {
          try {
            status = writers[i].write(piece);
          } catch (const std::exception& e) {
            status = IoStatus::error(e.what());
          }
          if (!status.is_ok()) ring.writer_failed();
          return status.is_ok();
        });
        // Flushed and read back here, each destination at once with the
        // others; a source found wrong at its end still discards the copy.
        if (!all_written) return;
        try {
          status = writers[i].finish(in, &out.copies[i]);
          if (!status.is_ok()) return;
          if (flushed) flushed(out.copies[i].path());
          if (verify) out.copies_again[i] = read_from_device(out.copies[i].path(), cancel);
        } catch (const std::exception& e) {
          status = IoStatus::error(e.what());
          out.copies[i] = TempCopy();
        }
      });
    }
    if (sha) {
      threads.emplace_back([&] {
        consume(ring, [&](std::span<const char> piece) {
          sha->update(piece);
          xxh->update(piece.data(), piece.size());
          return true;
        });
      });  // hashing neither allocates nor throws
    }
    for (std::uint64_t seq = 0;; ++seq) {
      std::vector<char>* piece = ring.next_free(seq, cancel);
      if (piece == nullptr) {
        no_writer_left = !cancel.stop_requested();
        break;
      }
      if (piece->empty()) piece->resize(kCopyBlock);
      std::size_t got = 0;
      out.source = in.read(*piece, &got);
      if (!out.source.is_ok()) break;
      if (got == 0) {
        whole = true;
        break;
      }
      total += got;
      ring.publish(seq, got);
      if (read_so_far) read_so_far(total);
      // A file that outgrew its scan fails at once, not after reading on.
      if (total > scanned.size) break;
    }
  } catch (...) {
    // No thread is left waiting for pieces that will never come.
    ring.end(false);
    for (std::thread& thread : threads) thread.join();
    throw;
  }
  ring.end(whole && !cancel.stop_requested());
  if (verify && whole && out.source.is_ok()) {
    // The card reads again while the writers finish and flush.
    try {
      out.source_again = read_from_device(source, cancel, [&](std::uintmax_t again) {
        if (read_so_far) read_so_far(total + again);
      });
    } catch (...) {
      for (std::thread& thread : threads) thread.join();
      throw;
    }
  }
  for (std::thread& thread : threads) thread.join();

  if (cancel.stop_requested()) {
    out.source = os_error(std::make_error_code(std::errc::operation_canceled), source);
  } else if (out.source.is_ok() && !no_writer_left) {
    out.source = in.check_whole(total);
  }
  if (!out.source.is_ok()) {
    for (TempCopy& copy : out.copies) copy = TempCopy();
    return out;
  }
  if (sha && whole) {
    out.digest = sha->hex_digest();
    out.xxh128 = xxh->hex();
  }
  return out;
}

}  // namespace tarnlow::engine
