// A read-only FUSE mirror of a folder that fails on chosen names, standing
// in for a failing card or card reader:
//   a folder whose name holds "UNLISTABLE" cannot be listed (EIO);
//   a file whose name holds "NOSTAT" cannot be stat-ed (EIO);
//   a file whose name holds "READERR" fails every read (EIO);
//   a file whose name holds "SHORT" ends after half its size, while its
//   stat still tells the whole size (reads bypass the page cache, so the
//   short read reaches the reader as it would from a failing device);
//   a file whose name holds "SLOW" takes 20 ms for every read.
//
// Usage: tarnlow-faulty-fs BACKING_FOLDER MOUNT_POINT (stays in the
// foreground until unmounted).
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

std::string backing;

std::string real(const char* path) { return backing + path; }

bool has(const char* path, const char* word) { return std::strstr(path, word) != nullptr; }

int do_getattr(const char* path, struct stat* st, fuse_file_info*) {
  if (has(path, "NOSTAT")) return -EIO;
  return ::lstat(real(path).c_str(), st) == 0 ? 0 : -errno;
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
  if (has(path, "SHORT") || has(path, "SLOW")) fi->direct_io = 1;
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
  return got < 0 ? -errno : static_cast<int>(got);
}

int do_release(const char*, fuse_file_info* fi) {
  ::close(static_cast<int>(fi->fh));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  backing = argv[1];
  fuse_operations ops{};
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
