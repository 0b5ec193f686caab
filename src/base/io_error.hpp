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
  // The kind is shown by its debug name (e.g. NotFound), unquoted: hence debug() of their own.
  struct Os {
    int code;
    std::string io_kind;
    std::string message;
    std::string display() const;
    [[nodiscard]] std::string debug() const;
  };
  struct Custom {
    std::string io_kind;  // the kind's debug name, e.g. "InvalidData"
    std::string error;
    std::string display() const { return error; }
    [[nodiscard]] std::string debug() const;
  };
  using Variant = std::variant<Os, Custom>;
  IoError(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: implicit on purpose

  [[nodiscard]] static IoError from_errno(int code);

 private:
  friend ErrorEnum;
  Variant variant_;
};

// The kind name of an errno value: NotFound, PermissionDenied, IsADirectory, ...
[[nodiscard]] std::string_view io_error_kind(int code);

}  // namespace tolva
