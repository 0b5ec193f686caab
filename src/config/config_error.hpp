#pragma once
// The failures of load_config.

#include <string>
#include <variant>

#include "base/error_enum.hpp"
#include "base/io_error.hpp"
#include "yaml/reader_error.hpp"

namespace tolva {

class ConfigError final : public ErrorEnum<ConfigError> {
 public:
  struct IO {
    IoError source;
    static constexpr auto shape = debug_form::record("IO", "source");
    std::string display() const { return "Failed to read config file: " + source.display(); }
  };
  struct Parse {
    ReaderError source;
    static constexpr auto shape = debug_form::record("Parse", "source");
    std::string display() const { return "Failed to parse config file: " + source.display(); }
  };
  struct UnknownGamepadButton {
    std::string button;
    std::string allowed_values;  // the configurable names in table order, joined with ", "
    static constexpr auto shape =
        debug_form::record("UnknownGamepadButton", "button", "allowed_values");
    std::string display() const {
      return "Unknown gamepad \"button\" " + button + ". Allowed values are: " + allowed_values;
    }
  };
  using Variant = std::variant<IO, Parse, UnknownGamepadButton>;
  ConfigError(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: implicit on purpose

 private:
  friend ErrorEnum;
  Variant variant_;
};

// The nineteen configurable button names in table order, joined with ", ".
[[nodiscard]] std::string allowed_button_names();

}  // namespace tolva
