#pragma once
// The audio output's one error: no output device, or one the backend refused with its own text.

#include <string>
#include <utility>
#include <variant>

#include "base/error_enum.hpp"

namespace tolva {

class AudioOutputError final : public ErrorEnum<AudioOutputError> {
 public:
  struct NoDevice : UnitVariant<"NoDevice", "NoDevice"> {};
  struct BackendSpecific {
    std::string description;
    static constexpr auto shape = debug_form::record("BackendSpecific", "description");
    std::string display() const { return "A backend-specific error has occurred: " + description; }
  };
  using Variant = std::variant<NoDevice, BackendSpecific>;
  AudioOutputError(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: implicit

 private:
  friend ErrorEnum;
  Variant variant_;
};

}  // namespace tolva
