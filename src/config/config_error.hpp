#pragma once
// The failures of load_config.
//   IO:                   "Failed to read config file: {source}"   IO { source: ... }
//   Parse:                "Failed to parse config file: {source}"  Parse { source: ... }
//   UnknownGamepadButton: "Unknown gamepad \"button\" {button}. Allowed values are: {allowed}"
//                         UnknownGamepadButton { button: "...", allowed_values: "..." }

#include <string>
#include <variant>

#include "config/reader_error.hpp"
#include "base/error.hpp"
#include "base/io_error.hpp"

namespace tolva {

class ConfigError final : public Error {
 public:
  struct IO {
    IoError source;
  };
  struct Parse {
    ReaderError source;
  };
  struct UnknownGamepadButton {
    std::string button;
    std::string allowed_values;  // the configurable names in table order, joined with ", "
  };
  using Variant = std::variant<IO, Parse, UnknownGamepadButton>;

  ConfigError(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: implicit on purpose

  [[nodiscard]] const Variant& variant() const { return variant_; }

  [[nodiscard]] std::string display() const override;
  [[nodiscard]] std::string debug() const override;
  [[nodiscard]] const Error* source() const override;

 private:
  Variant variant_;
};

// The nineteen configurable button names in table order, joined with ", ".
[[nodiscard]] std::string allowed_button_names();

}  // namespace tolva
