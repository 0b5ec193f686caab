#pragma once
// Builders for the debug form of error values:
//   `Name`, `Name { field: value, ... }`, `Name(value)`, and text quoted with escapes.

#include <string>
#include <string_view>

namespace tolva::debug_form {

// The text in double quotes, with quotes, backslashes and control characters escaped.
[[nodiscard]] std::string quoted(std::string_view text);

// `Name(inner)`, where inner is already in its debug form.
[[nodiscard]] std::string tuple(std::string_view name, std::string_view inner);

// `Name { a: x, b: y }`; with no fields it is just `Name`.
class Record {
 public:
  explicit Record(std::string_view name) : text_(name) {}
  // `value` must already be in its debug form (use quoted() for text).
  Record& field(std::string_view name, std::string_view value);
  [[nodiscard]] std::string finish() const;

 private:
  std::string text_;
  bool has_fields_ = false;
};

}  // namespace tolva::debug_form
