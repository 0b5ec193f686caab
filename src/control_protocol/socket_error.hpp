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
  enum class Kind { Unsafe, InUse, NotASocket, Stranger, Os };
  // The socket's directory may not be trusted: `reason` completes "the directory {path} ...".
  struct Unsafe {
    static constexpr Kind kind = Kind::Unsafe;
    std::string path;
    std::string reason;
    [[nodiscard]] std::string display() const;
    [[nodiscard]] std::string debug() const;
  };
  // Another sampler of this user answers on the socket.
  struct InUse {
    static constexpr Kind kind = Kind::InUse;
    std::string path;
    [[nodiscard]] std::string display() const;
    [[nodiscard]] std::string debug() const;
  };
  // The socket's name is taken by something else (a file, a directory, a link), which is left
  // alone.
  struct NotASocket {
    static constexpr Kind kind = Kind::NotASocket;
    std::string path;
    [[nodiscard]] std::string display() const;
    [[nodiscard]] std::string debug() const;
  };
  // The process that answers on the socket runs as another user.
  struct Stranger {
    static constexpr Kind kind = Kind::Stranger;
    std::string path;
    unsigned uid;
    [[nodiscard]] std::string display() const;
    [[nodiscard]] std::string debug() const;
  };
  // A system call failed: `what` is the step ("bind", "listen", ...).
  struct Os {
    static constexpr Kind kind = Kind::Os;
    std::string what;
    std::string path;
    IoError source;
    [[nodiscard]] std::string display() const;
    [[nodiscard]] std::string debug() const;
  };
  using Variant = std::variant<Unsafe, InUse, NotASocket, Stranger, Os>;

  SocketError(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: implicit

  [[nodiscard]] static SocketError os(std::string what, std::string path, int code) {
    return SocketError(Os{std::move(what), std::move(path), IoError::from_errno(code)});
  }

 private:
  friend ErrorEnum;
  Variant variant_;
};

}  // namespace tolva
