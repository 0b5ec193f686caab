#pragma once
// An error of the operating system (an errno value), or a custom I/O error with its own text.
//   display: "No such file or directory (os error 2)"
//   debug:   Os { code: 2, kind: NotFound, message: "No such file or directory" }
//   custom:  Custom { kind: InvalidData, error: "stream did not contain valid UTF-8" }

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tolva {

class IoError final : public Error {
 public:
  [[nodiscard]] static IoError from_errno(int code);
  // `kind` is the kind's debug name, e.g. "InvalidData".
  [[nodiscard]] static IoError custom(std::string kind, std::string message);

  [[nodiscard]] std::optional<int> os_code() const { return os_code_; }
  [[nodiscard]] std::string_view kind() const { return kind_; }

  [[nodiscard]] std::string display() const override;
  [[nodiscard]] std::string debug() const override;

 private:
  IoError(std::optional<int> os_code, std::string kind, std::string message)
      : os_code_(os_code), kind_(std::move(kind)), message_(std::move(message)) {}

  std::optional<int> os_code_;
  std::string kind_;
  std::string message_;
};

// The kind name of an errno value: NotFound, PermissionDenied, IsADirectory, ...
[[nodiscard]] std::string_view io_error_kind(int code);

}  // namespace tolva
