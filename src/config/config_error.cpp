#include "config/config_error.hpp"

#include <fmt/format.h>

#include "gamepad/button.hpp"
#include "base/debug_form.hpp"
#include "base/overloaded.hpp"

namespace tolva {
std::string allowed_button_names() {
  std::string names;
  for (const auto& [name, button] : button_names) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  return names;
}

std::string ConfigError::display() const {
  return std::visit(
      Overloaded{
          [](const IO& io) {
            return fmt::format("Failed to read config file: {}", io.source.display());
          },
          [](const Parse& parse) {
            return fmt::format("Failed to parse config file: {}", parse.source.display());
          },
          [](const UnknownGamepadButton& unknown) {
            return fmt::format("Unknown gamepad \"button\" {}. Allowed values are: {}",
                               unknown.button, unknown.allowed_values);
          },
      },
      variant_);
}

std::string ConfigError::debug() const {
  return std::visit(
      Overloaded{
          [](const IO& io) {
            return debug_form::Record("IO").field("source", io.source.debug()).finish();
          },
          [](const Parse& parse) {
            return debug_form::Record("Parse").field("source", parse.source.debug()).finish();
          },
          [](const UnknownGamepadButton& unknown) {
            return debug_form::Record("UnknownGamepadButton")
                .field("button", debug_form::quoted(unknown.button))
                .field("allowed_values", debug_form::quoted(unknown.allowed_values))
                .finish();
          },
      },
      variant_);
}

const Error* ConfigError::source() const {
  return std::visit(Overloaded{
                        [](const IO& io) -> const Error* { return &io.source; },
                        [](const Parse& parse) -> const Error* { return &parse.source; },
                        [](const UnknownGamepadButton&) -> const Error* { return nullptr; },
                    },
                    variant_);
}

}  // namespace tolva
