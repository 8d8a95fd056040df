#include "engine/file_walk.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "base/mutex.h"

namespace tarnlow::engine {
namespace {

using Wanted = std::function<bool(std::string_view name)>;

// A folder of the walk, listed by whichever thread gets to it first.
struct Folder {
  enum class State { kWaiting, kListing, kDone };
  explicit Folder(std::filesystem::path p) : path(std::move(p)) {}
  std::filesystem::path path;
  State state = State::kWaiting;
  FolderListing listing;
  std::exception_ptr error;
};

// The calling thread walks the tree depth first and hands out the files in
// order; helper threads list the folders it has yet to reach. It lists a
// folder no helper has started itself, and while a helper is still listing
// the folder it needs, it lists the next one in line rather than wait.
class OrderedWalk {
 public:
  OrderedWalk(const Wanted& wanted, const WalkOptions& options, unsigned helpers)
      : wanted_(wanted),
        options_(options),
        fs_(options.file_system != nullptr ? *options.file_system : real_file_system()),
        list_options_{.confine_links_to = options.confine_links_to,
                      .cancel = options.cancel,
                      .stat_files = options.stat_files} {
    try {
      for (unsigned i = 0; i < helpers; ++i) helpers_.emplace_back([this] { help(); });
    } catch (const std::system_error&) {
      // Out of threads: walk with the helpers there are, or alone.
    }
  }

  ~OrderedWalk() {
    {
      const MutexLock lock(mutex_);
      stopping_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
  }

  OrderedWalk(const OrderedWalk&) = delete;
  OrderedWalk& operator=(const OrderedWalk&) = delete;

  template <typename Found>
  void run(const std::filesystem::path& root, const Found& found) {
    std::vector<std::shared_ptr<Folder>> stack{std::make_shared<Folder>(root)};
    std::string path;
    while (!stack.empty() && !options_.cancel.stop_requested()) {
      const std::shared_ptr<Folder> folder = std::move(stack.back());
      stack.pop_back();
      const FolderListing listing = take(*folder);
      path = listing.prefix;
      for (const FolderListing::File& file : listing.files) {
        path.resize(listing.prefix.size());
        path.append(file.name);
        found(path, file.name, file.info);
      }
      if (options_.problem) {
        for (const WalkProblem& problem : listing.problems) options_.problem(problem);
      }
      // Sub-folders in listing order: the first one ends on top of both
      // stacks, as it is the one needed next.
      if (listing.subfolders.empty()) continue;
      {
        const MutexLock lock(mutex_);
        for (auto it = listing.subfolders.rbegin(); it != listing.subfolders.rend(); ++it) {
          stack.push_back(std::make_shared<Folder>(*it));
          if (!helpers_.empty()) queue_.push_back(stack.back());
        }
      }
      work_ready_.notify_all();
    }
  }

 private:
  // Helpers list at most this many folders ahead of the calling thread, so
  // a folder of a million sub-folders is not held in memory all at once.
  static constexpr std::size_t kMaxAhead = 64;

  FolderListing take(Folder& folder) {
    UniqueLock lock(mutex_);
    if (folder.state == Folder::State::kWaiting) {
      folder.state = Folder::State::kListing;
      lock.unlock();
      return fs_.list_folder(folder.path, wanted_, list_options_);
    }
    // A helper has it: rather than wait, list the next folder in line.
    while (folder.state != Folder::State::kDone) {
      if (!list_next(lock)) listed_.wait(lock);
    }
    --ahead_;
    lock.unlock();
    work_ready_.notify_one();
    if (folder.error) std::rethrow_exception(folder.error);
    return std::move(folder.listing);
  }

  bool has_work() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    // Folders the calling thread took itself are dropped on the way.
    while (!queue_.empty() && queue_.back()->state != Folder::State::kWaiting) queue_.pop_back();
    return !queue_.empty() && ahead_ < kMaxAhead;
  }

  // Lists the folder on top of the queue, the lock released meanwhile; false
  // when there is none to list. The analysis cannot follow a lock released
  // through a reference: its callers are checked, its body is not.
  bool list_next(UniqueLock& lock)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) ABSL_NO_THREAD_SAFETY_ANALYSIS {
    if (!has_work()) return false;
    const std::shared_ptr<Folder> folder = std::move(queue_.back());
    queue_.pop_back();
    folder->state = Folder::State::kListing;
    ++ahead_;
    lock.unlock();
    try {
      folder->listing = fs_.list_folder(folder->path, wanted_, list_options_);
    } catch (...) {
      folder->error = std::current_exception();
    }
    lock.lock();
    folder->state = Folder::State::kDone;
    return true;
  }

  void help() {
    UniqueLock lock(mutex_);
    for (;;) {
      work_ready_.wait(
          lock, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return stopping_ || has_work(); });
      if (stopping_) return;
      list_next(lock);
      listed_.notify_one();
    }
  }

  const Wanted& wanted_;
  const WalkOptions& options_;
  FileSystem& fs_;
  const ListOptions list_options_;
  // Guards also each queued folder's state, listing and error.
  Mutex mutex_;
  CondVar work_ready_;  // to the helpers
  CondVar listed_;      // to the calling thread
  std::vector<std::shared_ptr<Folder>> queue_ ABSL_GUARDED_BY(mutex_);
  std::size_t ahead_ ABSL_GUARDED_BY(mutex_) = 0;
  bool stopping_ ABSL_GUARDED_BY(mutex_) = false;
  std::vector<std::thread> helpers_;
};

unsigned thread_count(const WalkOptions& options) {
  if (options.threads != 0) return options.threads;
  return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

}  // namespace

void walk_files(const std::filesystem::path& root, const Wanted& wanted,
                const std::function<void(const std::string& path, std::string_view name,
                                         const FileInfo& info)>& found,
                const WalkOptions& options) {
  OrderedWalk walk(wanted, options, thread_count(options) - 1);
  walk.run(root, found);
}

bool stat_file(const std::filesystem::path& path, FileInfo* info, FileSystem& fs) {
  return fs.stat(path, info).is_ok();
}

}  // namespace tarnlow::engine
