#pragma once
// The failures of load_config.
//   IO:                   "Failed to read config file: {source}"   IO { source: ... }
//   Parse:                "Failed to parse config file: {source}"  Parse { source: ... }
//   UnknownGamepadButton: "Unknown gamepad \"button\" {button}. Allowed values are: {allowed}"
//                         UnknownGamepadButton { button: "...", allowed_values: "..." }

#include <string>
#include <variant>

#include "base/error_enum.hpp"
#include "base/io_error.hpp"
#include "yaml/reader_error.hpp"

namespace tolva {

class ConfigError final : public ErrorEnum<ConfigError> {
 public:
  enum class Kind { IO, Parse, UnknownGamepadButton };
  struct IO {
    static constexpr Kind kind = Kind::IO;
    IoError source;
    [[nodiscard]] std::string display() const;
    [[nodiscard]] std::string debug() const;
  };
  struct Parse {
    static constexpr Kind kind = Kind::Parse;
    ReaderError source;
    [[nodiscard]] std::string display() const;
    [[nodiscard]] std::string debug() const;
  };
  struct UnknownGamepadButton {
    static constexpr Kind kind = Kind::UnknownGamepadButton;
    std::string button;
    std::string allowed_values;  // the configurable names in table order, joined with ", "
    [[nodiscard]] std::string display() const;
    [[nodiscard]] std::string debug() const;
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
