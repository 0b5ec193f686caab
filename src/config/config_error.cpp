/*
 * Builds the comma-separated list of configurable gamepad button names, in the order of
 * button_names.
 */
#include "config/config_error.hpp"

#include "gamepad/button.hpp"

namespace tolva {

std::string allowed_button_names() {
  std::string names;
  for (const auto& [name, button] : button_names) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  return names;
}

}  // namespace tolva
