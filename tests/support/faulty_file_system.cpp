/*
 * Passes file operations on to a real file system, but makes them fail or misbehave for paths that
 * contain a registered text. A test registers faults with fail(); the operations look theirs up
 * with fault_for() and either return its error or go on to real_. Opened and created files come
 * back in wrappers holding a copy of their fault, so one registered later does not reach them.
 * Readers also report their bytes to the file system and can be parked in it until release_held(),
 * so it must outlive them.
 */
#include "support/faulty_file_system.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "base/file_io.h"
#include "base/os.h"

namespace tarnlow::testing {
namespace {

Status failure(int error, const std::filesystem::path& path) {
  return os_error({error, std::generic_category()}, path);
}

// Every byte passes through read(), never the kernel's copy, so that the
// faults reach the reader.
class FaultyReadable final : public ReadableFile {
 public:
  FaultyReadable(std::unique_ptr<ReadableFile> real, std::filesystem::path path, Fault fault,
                 bool flipped, FaultyFileSystem& owner)
      : real_(std::move(real)),
        path_(std::move(path)),
        fault_(fault),
        flipped_(flipped),
        owner_(owner) {}

  // Each limit shortens the request so that a read stops exactly at the fault's offset and the
  // next one meets the fault. With read_error_at 10 and a buffer of 8, full reads give 8 bytes,
  // then 2, then EIO. The end is tested before the error, so an ends_at at or below read_error_at
  // hides the error.
  Status read(std::span<char> buffer, std::size_t* got) override {
    *got = 0;
    std::size_t want = buffer.size();
    if (fault_.read_at_most != 0) want = std::min(want, fault_.read_at_most);
    if (fault_.ends_at) {
      // Success with *got still 0 tells the reader that the file has ended, as if it had been cut
      // short.
      if (at_ >= *fault_.ends_at) return Status::ok();
      want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *fault_.ends_at - at_));
    }
    if (fault_.read_error_at) {
      if (at_ >= *fault_.read_error_at) return failure(EIO, path_);
      want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *fault_.read_error_at - at_));
    }
    if (fault_.hold_at && !held_) {
      if (at_ >= *fault_.hold_at) {
        // Set before blocking, so that after the release this read carries on and later ones do
        // not stop again.
        held_ = true;
        owner_.hold();
      } else {
        want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *fault_.hold_at - at_));
      }
    }
    if (Status status = real_->read(buffer.first(want), got); !status.is_ok()) return status;
    // The first byte's lowest bit.
    if (flipped_ && at_ == 0 && *got > 0) buffer[0] = static_cast<char>(buffer[0] ^ 1);
    // Advances by what was really read, not by what was asked, so the fault offsets stay right
    // after a short read.
    at_ += *got;
    owner_.count_read(generic_utf8_text(path_), *got);
    return Status::ok();
  }

  Status stat(NativeStat* out) override { return real_->stat(out); }
  void will_need(std::uint64_t offset, std::uint64_t length) override {
    real_->will_need(offset, length);
  }
  void drop_cache() override { real_->drop_cache(); }
#ifndef _WIN32
  bool keeps_identity() override { return real_->keeps_identity(); }
  int native_fd() const override { return -1; }
#endif

 private:
  std::unique_ptr<ReadableFile> real_;
  std::filesystem::path path_;
  Fault fault_;
  bool flipped_;
  FaultyFileSystem& owner_;
  std::uint64_t at_ = 0;
  bool held_ = false;  // once a file
};

class FaultyWritable final : public WritableFile {
 public:
  // The base class is initialized before the members, so real->path() is read before real is moved
  // from.
  FaultyWritable(std::unique_ptr<WritableFile> real, Fault fault)
      : WritableFile(real->path()), real_(std::move(real)), fault_(fault) {}

  Status write(std::span<const char> bytes) override {
    // The part that still fits is written first, as on a disk that fills up. With full_after 10
    // and 8 bytes written, a write of 5 stores 2 and returns ENOSPC. Reaching exactly 10 succeeds,
    // and written_ never passes the limit, so the subtraction cannot wrap.
    if (fault_.full_after && written_ + bytes.size() > *fault_.full_after) {
      const auto fits = static_cast<std::size_t>(*fault_.full_after - written_);
      if (Status status = real_->write(bytes.first(fits)); !status.is_ok()) return status;
      written_ += fits;
      return failure(ENOSPC, path());
    }
    if (Status status = real_->write(bytes); !status.is_ok()) return status;
    written_ += bytes.size();
    return Status::ok();
  }

  void start_writeback(std::uint64_t offset, std::uint64_t length) override {
    real_->start_writeback(offset, length);
  }
  Status finish(const NativeStat& like) override {
    // The real finish() is not called in this case, so the real file stays unfinished.
    if (fault_.finish_error != 0) return failure(fault_.finish_error, path());
    return real_->finish(like);
  }
  void discard() noexcept override { real_->discard(); }
  void release() noexcept override { real_->release(); }
#ifndef _WIN32
  int native_fd() const override { return -1; }
#endif

 private:
  std::unique_ptr<WritableFile> real_;
  Fault fault_;
  std::uint64_t written_ = 0;
};

}  // namespace

// Faults are kept in the order they are added, and the first match wins: a second fault for the
// same pattern has no effect.
void FaultyFileSystem::fail(std::string pattern, const Fault& fault) {
  const MutexLock lock(mutex_);
  faults_.emplace_back(std::move(pattern), fault);
}

std::uint64_t FaultyFileSystem::bytes_read(std::string_view pattern) const {
  const MutexLock lock(mutex_);
  std::uint64_t total = 0;
  for (const auto& [path, bytes] : read_) {
    if (path.find(pattern) != std::string::npos) total += bytes;
  }
  return total;
}

// False when no reader has reached its hold within a minute, so a test fails instead of hanging.
// held_ is not lowered again, so this stays true after the release.
bool FaultyFileSystem::wait_until_held() {
  UniqueLock lock(mutex_);
  return hold_changed_.wait_for(lock, std::chrono::minutes(1),
                                [this]()
                                    ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return held_ > 0; });
}

void FaultyFileSystem::release_held() {
  {
    const MutexLock lock(mutex_);
    // Stays set, so a reader that reaches its hold later passes straight through.
    released_ = true;
  }
  hold_changed_.notify_all();
}

// Runs on the reader's thread. The test's wait and this one share a condition variable, so
// notify_all is needed to be sure of waking the test. Waiting gives up the mutex, which lets
// release_held() take it; there is no timeout here, so a test must release.
void FaultyFileSystem::hold() {
  UniqueLock lock(mutex_);
  ++held_;
  hold_changed_.notify_all();
  hold_changed_.wait(lock, [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return released_; });
}

void FaultyFileSystem::count_read(const std::string& path, std::size_t bytes) {
  const MutexLock lock(mutex_);
  read_[path] += bytes;
}

std::optional<Fault> FaultyFileSystem::fault_for(const std::filesystem::path& path) const {
  // The generic form has forward slashes, so one pattern serves on every platform.
  const std::string text = generic_utf8_text(path);
  const MutexLock lock(mutex_);
  for (const auto& [pattern, fault] : faults_) {
    if (text.find(pattern) != std::string::npos) return fault;
  }
  return std::nullopt;
}

Status FaultyFileSystem::open_for_reading(const std::filesystem::path& path, const ReadHints& hints,
                                          std::unique_ptr<ReadableFile>* file) {
  const Fault fault = fault_for(path).value_or(Fault{});
  ReadHints asked = hints;
#ifdef _WIN32
  // Windows reads past its cache only in whole sectors: a reader that gives
  // a little at a time reads through the cache there.
  if (fault.read_at_most != 0) asked.bypass_cache = false;
#endif
  std::unique_ptr<ReadableFile> real;
  if (Status status = real_.open_for_reading(path, asked, &real); !status.is_ok()) return status;
  int earlier = 0;
  {
    const MutexLock lock(mutex_);
    // Yields the count before this open: 0 the first time, 1 the second, when
    // differs_after_first_open begins to flip. Opens without a fault count too, but failed ones do
    // not.
    earlier = opens_[utf8_text(path)]++;
  }
  *file = std::make_unique<FaultyReadable>(std::move(real), path, fault,
                                           fault.differs_after_first_open && earlier > 0, *this);
  return Status::ok();
}

Status FaultyFileSystem::create_temporary(const std::filesystem::path& folder,
                                          std::unique_ptr<WritableFile>* file) {
  std::unique_ptr<WritableFile> real;
  // Only the folder is known here, so a write fault must be registered with a pattern found in the
  // folder's path, not in the final file name.
  if (Status status = real_.create_temporary(folder, &real); !status.is_ok()) return status;
  *file = std::make_unique<FaultyWritable>(std::move(real), fault_for(folder).value_or(Fault{}));
  return Status::ok();
}

Status FaultyFileSystem::rename(const std::filesystem::path& from, const std::filesystem::path& to,
                                bool replace) {
  // Matched against the destination, not the source. On a fault nothing is moved, and the source
  // stays where it was.
  if (const auto fault = fault_for(to); fault && fault->rename_error != 0) {
    return failure(fault->rename_error, to);
  }
  return real_.rename(from, to, replace);
}

Status FaultyFileSystem::sync_folder(const std::filesystem::path& folder) {
  if (const auto fault = fault_for(folder); fault && fault->sync_folder_error != 0) {
    return failure(fault->sync_folder_error, folder);
  }
  return real_.sync_folder(folder);
}

}  // namespace tarnlow::testing

namespace tarnlow::testing {

FolderListing FaultyFileSystem::list_folder(
    const std::filesystem::path& folder, const std::function<bool(std::string_view name)>& wanted,
    const ListOptions& options) {
  if (const auto fault = fault_for(folder); fault && fault->list_error != 0) {
    FolderListing listing;
    listing.problems.push_back(
        {WalkProblem::Kind::kUnreadable, folder.string(),
         "the folder cannot be listed: " + os_error_text(fault->list_error)});
    return listing;
  }
  FolderListing listing = real_.list_folder(folder, wanted, options);
  // Without stat_files the listing examines no file, so stat faults do not apply.
  if (!options.stat_files) return listing;
  // The files whose stat fails move to the problems, as the real listing
  // reports them.
  std::erase_if(listing.files, [&](const FolderListing::File& file) {
    // The prefix makes the bare name a full path, so the same pattern works here and in stat().
    const std::string path = listing.prefix + file.name;
    const auto fault = fault_for(utf8_path(path));
    if (!fault || fault->stat_error == 0) return false;
    // The predicate runs once for each file, so each failing file is reported once as it is
    // dropped.
    listing.problems.push_back({WalkProblem::Kind::kUnreadable, path,
                                "cannot be read: " + os_error_text(fault->stat_error)});
    return true;
  });
  return listing;
}

Status FaultyFileSystem::stat(const std::filesystem::path& path, FileInfo* info) {
  if (const auto fault = fault_for(path); fault && fault->stat_error != 0) {
    return failure(fault->stat_error, path);
  }
  return real_.stat(path, info);
}

Status FaultyFileSystem::remove_stale_copy(const std::filesystem::path& path, bool* removed) {
  // The file is left in place on a fault, and *removed says so along with the error.
  if (const auto fault = fault_for(path); fault && fault->remove_error != 0) {
    *removed = false;
    return failure(fault->remove_error, path);
  }
  return real_.remove_stale_copy(path, removed);
}

}  // namespace tarnlow::testing
