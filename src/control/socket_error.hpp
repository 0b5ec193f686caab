#pragma once
// Why the control socket cannot be used: its directory is not private, the socket belongs to
// another running sampler, or the system refused a step.

#include <string>
#include <variant>

#include "base/error_enum.hpp"
#include "base/io_error.hpp"

namespace tolva {

class SocketError final : public ErrorEnum<SocketError> {
 public:
  enum class Kind { Unsafe, InUse, Os };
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
  // A system call failed: `what` is the step ("bind", "listen", ...).
  struct Os {
    static constexpr Kind kind = Kind::Os;
    std::string what;
    std::string path;
    IoError source;
    [[nodiscard]] std::string display() const;
    [[nodiscard]] std::string debug() const;
  };
  using Variant = std::variant<Unsafe, InUse, Os>;

  SocketError(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: implicit

  [[nodiscard]] static SocketError os(std::string what, std::string path, int code) {
    return SocketError(Os{std::move(what), std::move(path), IoError::from_errno(code)});
  }

 private:
  friend ErrorEnum;
  Variant variant_;
};

}  // namespace tolva
