// A read-only FUSE mirror of a folder that fails on chosen names, standing
// in for a failing card or card reader:
//   a folder whose name holds "UNLISTABLE" cannot be listed (EIO);
//   a file whose name holds "NOSTAT" cannot be stat-ed (EIO);
//   a file whose name holds "READERR" fails every read (EIO);
//   a file whose name holds "SHORT" ends after half its size, while its
//   stat still tells the whole size (reads bypass the page cache, so the
//   short read reaches the reader as it would from a failing device);
//   a file whose name holds "SLOW" takes 20 ms for every read;
//   a file whose name holds "FLAKY" gives its true bytes at its first open
//   and, at every later one, the same bytes with one bit flipped (a reader
//   that corrupts data now and then).
// Optionally every read is held to a rate in bytes a second, shared by all
// files (a card in its reader); the page cache is then bypassed, so every
// read of the card pays for it. With TARNLOW_FAULTY_FS_READS set, each
// close of a file appends "{path} {bytes read while it was open}" to that
// file. With TARNLOW_FAULTY_FS_RENUMBER set, every look at a file gives it
// a new inode number and the kernel keeps nothing it was told, as FAT and
// exFAT drivers do once memory pressure has made the kernel forget a file.
//
// Usage: tarnlow-faulty-fs BACKING_FOLDER MOUNT_POINT [BYTES_PER_SECOND]
// (stays in the foreground until unmounted).
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::string backing;
double bytes_per_second = 0;  // 0: no limit
const char* reads_log = nullptr;
bool renumber = false;
std::atomic<ino_t> next_inode{1000};
std::map<uint64_t, uint64_t> bytes_read;  // by open file
std::mutex mutex;
std::map<std::string, int> opens;  // FLAKY files: how often each was opened
std::chrono::steady_clock::time_point next_free;

// Holds the caller until the card has had the time to give size bytes.
void throttle(std::size_t size) {
  if (bytes_per_second <= 0) return;
  std::chrono::steady_clock::time_point until;
  {
    const std::lock_guard lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    if (next_free < now) next_free = now;
    next_free += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(static_cast<double>(size) / bytes_per_second));
    until = next_free;
  }
  std::this_thread::sleep_until(until);
}

std::string real(const char* path) { return backing + path; }

bool has(const char* path, const char* word) { return std::strstr(path, word) != nullptr; }

void* do_init(fuse_conn_info*, fuse_config* config) {
  if (renumber) {
    // Our numbers reach the caller, and every stat and open asks anew.
    config->use_ino = 1;
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
  }
  return nullptr;
}

int do_getattr(const char* path, struct stat* st, fuse_file_info*) {
  if (has(path, "NOSTAT")) return -EIO;
  if (::lstat(real(path).c_str(), st) != 0) return -errno;
  if (renumber) st->st_ino = next_inode++;
  return 0;
}

int do_readlink(const char* path, char* buffer, size_t size) {
  const ssize_t got = ::readlink(real(path).c_str(), buffer, size - 1);
  if (got < 0) return -errno;
  buffer[got] = '\0';
  return 0;
}

int do_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
               fuse_readdir_flags) {
  if (has(path, "UNLISTABLE")) return -EIO;
  DIR* dir = ::opendir(real(path).c_str());
  if (dir == nullptr) return -errno;
  while (const dirent* entry = ::readdir(dir)) {
    struct stat st {};
    st.st_ino = entry->d_ino;
    st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
    if (fill(buffer, entry->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  ::closedir(dir);
  return 0;
}

int do_open(const char* path, fuse_file_info* fi) {
  const int fd = ::open(real(path).c_str(), fi->flags & ~(O_CREAT | O_TRUNC));
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  if (has(path, "SHORT") || has(path, "SLOW") || has(path, "FLAKY") || bytes_per_second > 0) {
    fi->direct_io = 1;
  }
  const std::lock_guard lock(mutex);
  // The file handle carries whether this open is a later one.
  if (has(path, "FLAKY") && opens[path]++ > 0) fi->fh |= uint64_t{1} << 32;
  return 0;
}

int do_read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  if (has(path, "READERR")) return -EIO;
  if (has(path, "SHORT")) {
    struct stat st {};
    if (::fstat(static_cast<int>(fi->fh), &st) != 0) return -errno;
    const off_t end = st.st_size / 2;
    if (offset >= end) return 0;
    if (static_cast<off_t>(size) > end - offset) size = static_cast<size_t>(end - offset);
  }
  if (has(path, "SLOW")) ::usleep(20000);
  const ssize_t got = ::pread(static_cast<int>(fi->fh), buffer, size, offset);
  if (got < 0) return -errno;
  throttle(static_cast<std::size_t>(got));
  if (reads_log != nullptr) {
    const std::lock_guard lock(mutex);
    bytes_read[fi->fh] += static_cast<uint64_t>(got);
  }
  if ((fi->fh >> 32) != 0 && offset == 0 && got > 0) buffer[0] ^= 1;
  return static_cast<int>(got);
}

int do_release(const char* path, fuse_file_info* fi) {
  if (reads_log != nullptr) {
    const std::lock_guard lock(mutex);
    std::ofstream(reads_log, std::ios::app) << path << ' ' << bytes_read[fi->fh] << '\n';
    bytes_read.erase(fi->fh);
  }
  ::close(static_cast<int>(fi->fh));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  backing = argv[1];
  if (argc == 4) bytes_per_second = std::strtod(argv[3], nullptr);
  reads_log = std::getenv("TARNLOW_FAULTY_FS_READS");
  renumber = std::getenv("TARNLOW_FAULTY_FS_RENUMBER") != nullptr;
  fuse_operations ops{};
  ops.init = do_init;
  ops.getattr = do_getattr;
  ops.readlink = do_readlink;
  ops.readdir = do_readdir;
  ops.open = do_open;
  ops.read = do_read;
  ops.release = do_release;
  char* args[] = {argv[0], argv[2], const_cast<char*>("-f"), const_cast<char*>("-o"),
                  const_cast<char*>("ro,default_permissions")};
  return fuse_main(5, args, &ops, nullptr);
}
