#pragma once
// Positions in YAML text, and the syntax errors libyaml reports at them: "{message} at line
// {line} column {column}", both counted from 1.

#include <cstddef>
#include <string>
#include <variant>

#include "base/error_enum.hpp"

namespace tolva {

// A position in the text: `index` counts characters from the start, `line` and `column` are
// 0-based (a leading byte-order mark is not counted).
struct YamlMark {
  std::size_t index = 0;
  std::size_t line = 0;
  std::size_t column = 0;

  bool operator==(const YamlMark&) const = default;

  // " at line {} column {}", both counted from 1: what follows a message about this position.
  [[nodiscard]] std::string position() const;
  // Mark { index: 11, line: 2, column: 4 }: the index from 0, the line from 1, the column from 0
  [[nodiscard]] std::string debug() const;
};

// A syntax error of the YAML text.
class YamlSyntaxError final : public ErrorEnum<YamlSyntaxError> {
 public:
  struct Reported {
    std::string message;  // the whole wording without the position
    YamlMark mark;
    static constexpr auto shape = debug_form::record("YamlSyntaxError", "message", "mark");
    std::string display() const { return message + mark.position(); }
  };
  using Variant = std::variant<Reported>;
  YamlSyntaxError(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: implicit
  // What the event parser builds from libyaml's state.
  YamlSyntaxError(std::string message, YamlMark mark)
      : variant_(Reported{std::move(message), mark}) {}

 private:
  friend ErrorEnum;
  Variant variant_;
};

}  // namespace tolva
