#pragma once
// The common face of every error value: a display text, a debug form and an optional cause.
// Each module's error enumeration derives from Error through ErrorEnum (error_enum.hpp);
// start-up passes any of them up as one owned, polymorphic AnyError.

#include <memory>
#include <string>

namespace tolva {

class Error {
 public:
  virtual ~Error() = default;
  [[nodiscard]] virtual std::string display() const = 0;
  [[nodiscard]] virtual std::string debug() const = 0;
  // The underlying cause (the `source` field), if the variant has one.
  [[nodiscard]] virtual const Error* source() const { return nullptr; }
};

using AnyError = std::unique_ptr<Error>;

template <class E>
[[nodiscard]] AnyError box_error(E error) {
  return std::make_unique<E>(std::move(error));
}

}  // namespace tolva
