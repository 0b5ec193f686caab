/*
 * Words each socket failure twice: display puts the bare path into a sentence for the user, debug
 * builds a record of the fields with its strings quoted.
 */
#include "control_protocol/socket_error.hpp"

#include <fmt/format.h>

#include "base/debug_form.hpp"

namespace tolva {

// `reason` has to be a predicate: "is a symbolic link" makes "the directory /tmp/x is a symbolic
// link".
std::string SocketError::Unsafe::display() const {
  return fmt::format("the directory {} {}", path, reason);
}

std::string SocketError::Unsafe::debug() const {
  return debug_form::Record("Unsafe")
      .field("path", debug_form::quoted(path))
      .field("reason", debug_form::quoted(reason))
      .finish();
}

std::string SocketError::InUse::display() const {
  return fmt::format("another Tolva Sampler of this user listens on {}", path);
}

std::string SocketError::InUse::debug() const {
  return debug_form::Record("InUse").field("path", debug_form::quoted(path)).finish();
}

std::string SocketError::NotASocket::display() const {
  return fmt::format("{} is not a socket; remove it, or move it away", path);
}

std::string SocketError::NotASocket::debug() const {
  return debug_form::Record("NotASocket").field("path", debug_form::quoted(path)).finish();
}

std::string SocketError::Stranger::display() const {
  return fmt::format("{} is answered by a process of user {}; stop it, and remove the socket", path,
                     uid);
}

std::string SocketError::Stranger::debug() const {
  return debug_form::Record("Stranger")
      .field("path", debug_form::quoted(path))
      .field("uid", std::to_string(uid))
      .finish();
}

// Reads as step, path, cause: a failed mkdir starts with "mkdir", then the directory, and ends in
// the system error's own text.
std::string SocketError::Os::display() const {
  return fmt::format("{} {}: {}", what, path, source.display());
}

// The source goes in unquoted because it brings its own debug form, which nests inside this
// record.
std::string SocketError::Os::debug() const {
  return debug_form::Record("Os")
      .field("what", debug_form::quoted(what))
      .field("path", debug_form::quoted(path))
      .field("source", source.debug())
      .finish();
}

}  // namespace tolva
