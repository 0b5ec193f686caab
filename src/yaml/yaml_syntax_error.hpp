#pragma once
// Positions in YAML text, and the syntax errors libyaml reports at them.
//   display: "{message} at line {line} column {column}"   (both counted from 1)
//   debug:   YamlSyntaxError { message: "...", mark: Mark { index: 11, line: 2, column: 4 } }
// In a mark's debug form the index counts characters from 0, the line from 1 and the column
// from 0.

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
  // Mark { index: 11, line: 2, column: 4 }
  [[nodiscard]] std::string debug() const;
};

// A syntax error of the YAML text.
class YamlSyntaxError final : public ErrorEnum<YamlSyntaxError> {
 public:
  enum class Kind { Reported };
  struct Reported {
    static constexpr Kind kind = Kind::Reported;
    std::string message;  // the whole wording without the position
    YamlMark mark;
    [[nodiscard]] std::string display() const { return message + mark.position(); }
    [[nodiscard]] std::string debug() const;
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
