#include "base/io_error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "base/debug_form.hpp"

namespace tolva {

std::string_view io_error_kind(int code) {
  switch (code) {
    case ENOENT: return "NotFound";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case EISDIR: return "IsADirectory";
    case ENOTDIR: return "NotADirectory";
    case EEXIST: return "AlreadyExists";
    case EINTR: return "Interrupted";
    case EINVAL: return "InvalidInput";
    case ENOMEM: return "OutOfMemory";
    case ENOSPC: return "StorageFull";
    case EROFS: return "ReadOnlyFilesystem";
    case ELOOP: return "FilesystemLoop";
    case ENAMETOOLONG: return "InvalidFilename";
    case EMFILE:
    case ENFILE: return "Uncategorized";
    case EAGAIN: return "WouldBlock";
    case ETIMEDOUT: return "TimedOut";
    case EBUSY: return "ResourceBusy";
    case EFBIG: return "FileTooLarge";
    case ESPIPE: return "NotSeekable";
    case EXDEV: return "CrossesDevices";
    case EIO: return "Uncategorized";
    default: return "Uncategorized";
  }
}

IoError IoError::from_errno(int code) {
  // strerrordesc_np is thread-safe and not localised, unlike strerror.
  const char* message = strerrordesc_np(code);
  return IoError(code, std::string(io_error_kind(code)),
                 message ? message : fmt::format("Unknown error {}", code));
}

IoError IoError::custom(std::string kind, std::string message) {
  return IoError(std::nullopt, std::move(kind), std::move(message));
}

std::string IoError::display() const {
  if (!os_code_) return message_;
  return fmt::format("{} (os error {})", message_, *os_code_);
}

std::string IoError::debug() const {
  if (!os_code_) {
    return debug_form::Record("Custom")
        .field("kind", kind_)
        .field("error", debug_form::quoted(message_))
        .finish();
  }
  return debug_form::Record("Os")
      .field("code", std::to_string(*os_code_))
      .field("kind", kind_)
      .field("message", debug_form::quoted(message_))
      .finish();
}

}  // namespace tolva
