#include "config/config_error.hpp"

#include <fmt/format.h>

#include "gamepad/button.hpp"
#include "base/debug_form.hpp"

namespace tolva {
std::string allowed_button_names() {
  std::string names;
  for (const auto& [name, button] : button_names) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  return names;
}

std::string ConfigError::IO::display() const {
  return fmt::format("Failed to read config file: {}", source.display());
}

std::string ConfigError::IO::debug() const {
  return debug_form::Record("IO").field("source", source.debug()).finish();
}

std::string ConfigError::Parse::display() const {
  return fmt::format("Failed to parse config file: {}", source.display());
}

std::string ConfigError::Parse::debug() const {
  return debug_form::Record("Parse").field("source", source.debug()).finish();
}

std::string ConfigError::UnknownGamepadButton::display() const {
  return fmt::format("Unknown gamepad \"button\" {}. Allowed values are: {}", button,
                     allowed_values);
}

std::string ConfigError::UnknownGamepadButton::debug() const {
  return debug_form::Record("UnknownGamepadButton")
      .field("button", debug_form::quoted(button))
      .field("allowed_values", debug_form::quoted(allowed_values))
      .finish();
}

}  // namespace tolva
