/*
 * Reduces operating-system errors to a few StatusCode values and gives each a short name. code_of
 * is the way in: it picks a table by the error's category, since the same number means different
 * things in errno and among Windows' system errors. What the tables do not list becomes kFailed,
 * which therefore also stands for an unknown error.
 */
#include "base/status.h"

#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tarnlow {

std::string_view code_name(StatusCode code) {
  switch (code) {
    case StatusCode::kOk:
      return "ok";
    case StatusCode::kNotFound:
      return "not found";
    case StatusCode::kPermission:
      return "permission";
    case StatusCode::kNoSpace:
      return "no space";
    case StatusCode::kIo:
      return "I/O";
    case StatusCode::kBadData:
      return "bad data";
    case StatusCode::kBusy:
      return "busy";
    case StatusCode::kCancelled:
      return "cancelled";
    case StatusCode::kFailed:
      break;
  }
  // kFailed breaks out to here, and a value outside the enum ends here too. With no default in the
  // switch, a compiler can warn when a new code lacks a case.
  return "failed";
}

namespace {

StatusCode code_of_errno(int value) {
  switch (value) {
    case 0:
      return StatusCode::kOk;
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
      return StatusCode::kNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return StatusCode::kPermission;
    case ENOSPC:
    case EFBIG:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return StatusCode::kNoSpace;
    case EIO:
    case ENXIO:
      return StatusCode::kIo;
    case EINVAL:
    case EILSEQ:
    case EBADMSG:
      return StatusCode::kBadData;
    case EBUSY:
    // On Linux EWOULDBLOCK is the same number as EAGAIN, so a case of its own would be a duplicate
    // and not compile.
    case EAGAIN:
    case ETXTBSY:
    case EDEADLK:
      return StatusCode::kBusy;
    case ECANCELED:
      return StatusCode::kCancelled;
    default:
      return StatusCode::kFailed;
  }
}

#ifdef _WIN32
StatusCode code_of_windows(DWORD value) {
  switch (value) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return StatusCode::kNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return StatusCode::kPermission;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return StatusCode::kNoSpace;
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_IO_DEVICE:
    case ERROR_NOT_READY:
    case ERROR_DEVICE_NOT_CONNECTED:
      return StatusCode::kIo;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return StatusCode::kBusy;
    case ERROR_OPERATION_ABORTED:
    case ERROR_CANCELLED:
      return StatusCode::kCancelled;
    default:
      return StatusCode::kFailed;
  }
}
#endif

}  // namespace

StatusCode code_of(const std::error_code& os_error) {
  // A value of 0 counts as success whatever its category.
  if (!os_error) return StatusCode::kOk;
  if (os_error.category() == std::generic_category()) return code_of_errno(os_error.value());
#ifdef _WIN32
  if (os_error.category() == std::system_category()) {
    const StatusCode code = code_of_windows(static_cast<DWORD>(os_error.value()));
    // kFailed here says only that the table lacks the number, so it is not returned yet: the
    // mapping below may still know it.
    if (code != StatusCode::kFailed) return code;
  }
#endif
  // The others by what their category says they mean (on Windows, the
  // system's numbers it knows as POSIX ones), when it says it in errno
  // values; a category of its own (a stream's, a library's) means none.
  const std::error_condition condition = os_error.default_error_condition();
  if (condition.category() != std::generic_category()) return StatusCode::kFailed;
  // On POSIX a system-category ENOENT has become the generic ENOENT by now and gives kNotFound.
  return code_of_errno(condition.value());
}

}  // namespace tarnlow
