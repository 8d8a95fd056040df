/*
 * Opens and reads regular files, moves unusable ones aside, and turns failures into Status values
 * that carry both a text naming the path and an error code callers can test. read_whole_file()
 * relies on open_regular_file() to refuse pipes, devices and folders, then enforces its own size
 * limit while reading. Output parameters receive their final value only once the work has
 * succeeded, so a caller must look at the Status first.
 */
#include "base/file_io.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/os.h"

namespace tarnlow {

std::string describe_error(const std::error_code& ec, const std::filesystem::path& path) {
  return ec.message() + ": '" + utf8_text(path) + "'";
}

Status os_error(const std::error_code& ec, const std::filesystem::path& path) {
  return Status::error(describe_error(ec, path), ec);
}

Status held_too_long(const std::filesystem::path& path, std::chrono::milliseconds patience) {
  // Whole seconds only: a patience of 1500 ms is reported as 1 s.
  return Status::error(
      "another program has held the lock for " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(patience).count()) +
          " s: '" + utf8_text(path) + "'",
      std::make_error_code(std::errc::resource_unavailable_try_again));
}

Status open_regular_file(const std::filesystem::path& path, UniqueFile* opened,
                         std::uint64_t* size) {
  opened->reset();
  auto failed = [&path] {
    // EIO stands in when a call fails without setting errno, since code 0 would mean no error.
    return os_error({errno != 0 ? errno : EIO, std::generic_category()}, path);
  };
  // Cleared so that failed() cannot report an error left over from an earlier call.
  errno = 0;
  *size = 0;
#ifdef _WIN32
  // Windows refuses to open a folder as "Permission denied": say what it is.
  std::error_code status_ec;
  // A missing file passes both checks below, and the open then reports it.
  const auto status = std::filesystem::status(path, status_ec);
  if (std::filesystem::is_directory(status)) {
    return os_error(std::make_error_code(std::errc::is_a_directory), path);
  }
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    return Status::error("not a regular file: '" + path.string() + "'",
                         std::make_error_code(std::errc::invalid_argument));
  }
  UniqueFile file(_wfopen(path.c_str(), L"rb"), &std::fclose);
  if (!file) return failed();
  *size = static_cast<std::uint64_t>(std::filesystem::file_size(path, status_ec));
#else
  // Opened without blocking: opening a pipe for reading would wait for a
  // writer for ever.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return failed();
  struct stat st {};
  // Asks about the open descriptor, not the path, so the file checked is the one that will be read
  // even if the name is given to another meanwhile.
  if (::fstat(fd.get(), &st) != 0) return failed();
  if (!S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return os_error(std::make_error_code(std::errc::is_a_directory), path);
    return Status::error("not a regular file: '" + path.string() + "'",
                         std::make_error_code(std::errc::invalid_argument));
  }
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  UniqueFile file(::fdopen(fd.get(), "rb"), &std::fclose);
  if (!file) return failed();
  // Not before fdopen has succeeded: until then fd must close the descriptor on failure. Kept any
  // longer, it would be closed twice.
  fd.release();  // the stream owns it now
  *size = static_cast<std::uint64_t>(st.st_size);
#endif
  *opened = std::move(file);
  return Status::ok();
}

Status read_whole_file(const std::filesystem::path& path, std::string* contents,
                       std::size_t max_bytes) {
  contents->clear();
  auto failed = [&path] {
    return os_error({errno != 0 ? errno : EIO, std::generic_category()}, path);
  };
  UniqueFile file(nullptr, &std::fclose);
  std::uint64_t expected_size = 0;
  if (Status opened = open_regular_file(path, &file, &expected_size); !opened.is_ok()) {
    return opened;
  }
  // Filled separately so that a failure midway leaves *contents empty.
  std::string data;
  // Room for the whole file at once: growing by doubling would copy a
  // large file several times over. (One too large is refused below.)
  if (expected_size <= max_bytes) data.reserve(static_cast<std::size_t>(expected_size) + 1);
  char buffer[16384];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    // Counts the bytes really read, as the file may have grown since its size was taken. Exactly
    // max_bytes is still accepted.
    if (data.size() + got > max_bytes) {
      return Status::error(
          "larger than " + std::to_string(max_bytes >> 20) + " MiB: '" + path.string() + "'",
          std::make_error_code(std::errc::file_too_large));
    }
    data.append(buffer, got);
  }
  // A failing device cannot be read to its end.
  if (std::ferror(file.get())) return failed();
  *contents = std::move(data);
  return Status::ok();
}

Status keep_aside(const std::filesystem::path& path, std::string_view tag,
                  std::filesystem::path* kept_as) {
  std::tm tm{};
  // Stays "0" when the local time cannot be had, so the name then ends in "-0" after the tag.
  char stamp[32] = "0";
  if (local_time(std::time(nullptr), &tm)) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  // Built up in place: GCC 12 misreads "." + std::string&& as an
  // overlapping copy (-Wrestrict) once it is inlined.
  std::string suffix = ".";
  suffix += tag;
  suffix += '-';
  suffix += stamp;
  std::filesystem::path base = path;
  base += suffix;
  std::filesystem::path candidate = base;
  std::error_code ec;
  // symlink_status does not follow links, so a link whose target is gone still counts as a taken
  // name. The search matters because rename on POSIX silently replaces an existing file.
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(candidate, ec)); ++n) {
    std::string number = "-";
    number += std::to_string(n);
    candidate = base;
    candidate += number;
  }
  // The new name is in the same folder, so this is a plain rename with no copying. On failure
  // *kept_as is left as it was.
  std::filesystem::rename(path, candidate, ec);
  if (ec) return os_error(ec, path);
  *kept_as = candidate;
  return Status::ok();
}

}  // namespace tarnlow
