#pragma once
// Why a cursor could not be set up to convert decoded audio to the device's rate.

#include <string>
#include <variant>

#include "base/error_enum.hpp"

namespace tolva::audio {

class ResamplerError final : public ErrorEnum<ResamplerError> {
 public:
  // More channels than the mixer maps.
  struct TooManyChannels : UnitVariant<"TooManyChannels", "too many channels"> {};
  // libsamplerate could not create a converter: its text.
  struct Converter {
    std::string message;
    static constexpr auto shape = debug_form::record("Converter", "message");
    std::string display() const { return message; }
  };
  using Variant = std::variant<TooManyChannels, Converter>;
  ResamplerError(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: implicit on purpose

 private:
  friend ErrorEnum;
  Variant variant_;
};

}  // namespace tolva::audio
