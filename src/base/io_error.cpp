/*
 * Turns a system error number into a kind name and a message, and renders the stored errors as
 * text. Both lookups happen once, when the error is built from its number. The display and debug
 * forms then use only the stored fields, so a later change of errno cannot affect them.
 */
#include "base/io_error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "base/debug_form.hpp"

namespace tolva {

std::string_view io_error_kind(int code) {
  switch (code) {
    case ENOENT:
      return "NotFound";
    case EACCES:
    case EPERM:
      return "PermissionDenied";
    case EISDIR:
      return "IsADirectory";
    case ENOTDIR:
      return "NotADirectory";
    case EEXIST:
      return "AlreadyExists";
    case EINTR:
      return "Interrupted";
    case EINVAL:
      return "InvalidInput";
    case ENOMEM:
      return "OutOfMemory";
    case ENOSPC:
      return "StorageFull";
    case EROFS:
      return "ReadOnlyFilesystem";
    case ELOOP:
      return "FilesystemLoop";
    case ENAMETOOLONG:
      return "InvalidFilename";
    case EMFILE:
    case ENFILE:
      return "Uncategorized";
    // EWOULDBLOCK has the same value on Linux, so a label of its own would not compile.
    case EAGAIN:
      return "WouldBlock";
    case ETIMEDOUT:
      return "TimedOut";
    case EBUSY:
      return "ResourceBusy";
    case EFBIG:
      return "FileTooLarge";
    case ESPIPE:
      return "NotSeekable";
    case EXDEV:
      return "CrossesDevices";
    case EIO:
      return "Uncategorized";
    default:
      return "Uncategorized";
  }
}

IoError IoError::from_errno(int code) {
  // strerrordesc_np is thread-safe and not localised, unlike strerror.
  const char* message = strerrordesc_np(code);
  // The description is null for a number the C library does not know: 9999 gives "Unknown error
  // 9999".
  return IoError(Os{code, std::string(io_error_kind(code)),
                    message ? message : fmt::format("Unknown error {}", code)});
}

std::string IoError::Os::display() const {
  return fmt::format("{} (os error {})", message, code);
}

// The kind is shown by its name, unquoted.
std::string IoError::Os::debug() const {
  // Doubled braces print as single ones: ENOENT gives Os { code: 2, kind: NotFound, message: "No
  // such file or directory" }.
  return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", code, io_kind,
                     debug_form::quoted(message));
}

std::string IoError::Custom::debug() const {
  return fmt::format("Custom {{ kind: {}, error: {} }}", io_kind, debug_form::quoted(error));
}

}  // namespace tolva
