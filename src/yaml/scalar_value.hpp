#pragma once
// What a YAML scalar reads as when no particular type is asked for: the null scalar, a
// boolean, an integer, a floating-point number or text, and how such a found value is named in
// "invalid type" and "invalid value" messages.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "yaml/yaml_document.hpp"

namespace tolva {

struct ScalarReading {
  enum class Kind { Null, Boolean, Integer, Float, String };
  Kind kind = Kind::String;
  bool boolean = false;
  // Integer: its sign, its magnitude when it fits 64 bits, and its decimal text ("-16" for
  // -0x10; "0" for -0).
  bool negative = false;
  std::optional<std::uint64_t> magnitude;
  std::string integer_text;
  double number = 0;  // Float
};

// Plain (unquoted) scalars are read by their text; quoted, block and !!str scalars are text.
[[nodiscard]] ScalarReading read_scalar(const DocumentEvent& scalar);

// The null scalar: plain null, ~, or a key with nothing after it.
[[nodiscard]] bool is_null(const DocumentEvent& event);

// A scalar's text as a text field takes it; a key with nothing after it reads as "~".
[[nodiscard]] std::string scalar_text(const DocumentEvent& scalar);

// "boolean `true`", "integer `16`", "floating point `1.5`", "unit value", "string \"a\"",
// "sequence" or "map".
[[nodiscard]] std::string found_value(const DocumentEvent& node);

// A floating-point number as the found value shows it: shortest exact digits, never an
// exponent, at least one decimal ("1000.0", "0.001"), and "inf", "-inf", "NaN".
[[nodiscard]] std::string float_text(double number);

}  // namespace tolva
