#include "yaml/yaml_syntax_error.hpp"

#include <fmt/format.h>

#include "base/debug_form.hpp"

namespace tolva {

std::string YamlMark::position() const {
  return fmt::format(" at line {} column {}", line + 1, column + 1);
}

std::string YamlMark::debug() const {
  return debug_form::Record("Mark")
      .field("index", std::to_string(index))
      .field("line", std::to_string(line + 1))
      .field("column", std::to_string(column))
      .finish();
}

}  // namespace tolva
