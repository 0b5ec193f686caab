#pragma once
// An error of the operating system (an errno value), or a custom I/O error with its own text.
//   display: "No such file or directory (os error 2)"
//   debug:   Os { code: 2, kind: NotFound, message: "No such file or directory" }
//   custom:  Custom { kind: InvalidData, error: "stream did not contain valid UTF-8" }

#include <string>
#include <string_view>
#include <variant>

#include "base/error_enum.hpp"

namespace tolva {

class IoError final : public ErrorEnum<IoError> {
 public:
  enum class Kind { Os, Custom };
  struct Os {
    static constexpr Kind kind = Kind::Os;
    int code;
    std::string io_kind;  // shown as `kind`: the kind's debug name, e.g. "NotFound"
    std::string message;
    [[nodiscard]] std::string display() const;
    [[nodiscard]] std::string debug() const;
  };
  struct Custom {
    static constexpr Kind kind = Kind::Custom;
    std::string io_kind;  // shown as `kind`
    std::string error;
    [[nodiscard]] std::string display() const { return error; }
    [[nodiscard]] std::string debug() const;
  };
  using Variant = std::variant<Os, Custom>;

  IoError(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: implicit on purpose

  [[nodiscard]] static IoError from_errno(int code);
  // `io_kind` is the kind's debug name, e.g. "InvalidData".
  [[nodiscard]] static IoError custom(std::string io_kind, std::string message) {
    return IoError(Custom{std::move(io_kind), std::move(message)});
  }

 private:
  friend ErrorEnum;
  Variant variant_;
};

// The kind name of an errno value: NotFound, PermissionDenied, IsADirectory, ...
[[nodiscard]] std::string_view io_error_kind(int code);

}  // namespace tolva
