#pragma once
// Why the control socket cannot be used: its directory is not private, the socket belongs to
// another running sampler, its name holds something that is not a socket, whoever answers on it
// is another user, or the system refused a step.

#include <string>
#include <variant>

#include "base/error_enum.hpp"
#include "base/io_error.hpp"

namespace tolva {

class SocketError final : public ErrorEnum<SocketError> {
 public:
  // The socket's directory may not be trusted: `reason` completes "the directory {path} ...".
  struct Unsafe {
    std::string path;
    std::string reason;
    static constexpr auto shape = debug_form::record("Unsafe", "path", "reason");
    std::string display() const { return "the directory " + path + " " + reason; }
  };
  // Another sampler of this user answers on the socket.
  struct InUse {
    std::string path;
    static constexpr auto shape = debug_form::record("InUse", "path");
    std::string display() const { return "another Tolva Sampler of this user listens on " + path; }
  };
  // The socket's name is taken by something else (a file, a directory, a link), which is left
  // alone.
  struct NotASocket {
    std::string path;
    static constexpr auto shape = debug_form::record("NotASocket", "path");
    std::string display() const { return path + " is not a socket; remove it, or move it away"; }
  };
  // The process that answers on the socket runs as another user.
  struct Stranger {
    std::string path;
    unsigned uid;
    static constexpr auto shape = debug_form::record("Stranger", "path", "uid");
    std::string display() const {
      return path + " is answered by a process of user " + std::to_string(uid) +
             "; stop it, and remove the socket";
    }
  };
  // A system call failed: `what` is the step ("bind", "listen", ...).
  struct Os {
    std::string what;
    std::string path;
    IoError source;
    static constexpr auto shape = debug_form::record("Os", "what", "path", "source");
    std::string display() const { return what + " " + path + ": " + source.display(); }
  };
  using Variant = std::variant<Unsafe, InUse, NotASocket, Stranger, Os>;
  SocketError(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: implicit

  // The step `what` on `path` failed with the errno value `code`.
  [[nodiscard]] static SocketError os(std::string what, std::string path, int code) {
    return SocketError(Os{std::move(what), std::move(path), IoError::from_errno(code)});
  }

 private:
  friend ErrorEnum;
  Variant variant_;
};

}  // namespace tolva
