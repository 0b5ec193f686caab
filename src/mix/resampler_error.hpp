#pragma once
// Why a cursor could not be set up to convert decoded audio to the device's rate.
//   TooManyChannels: "too many channels"                 TooManyChannels
//   Converter:       "{libsamplerate's text}"            Converter { message: "..." }

#include <string>
#include <variant>

#include "base/error_enum.hpp"

namespace tolva::audio {

class ResamplerError final : public ErrorEnum<ResamplerError> {
 public:
  enum class Kind { TooManyChannels, Converter };
  // More channels than the mixer maps.
  struct TooManyChannels {
    static constexpr Kind kind = Kind::TooManyChannels;
    [[nodiscard]] std::string display() const { return "too many channels"; }
    [[nodiscard]] std::string debug() const { return "TooManyChannels"; }
  };
  // libsamplerate could not create a converter.
  struct Converter {
    static constexpr Kind kind = Kind::Converter;
    std::string message;
    [[nodiscard]] std::string display() const { return message; }
    [[nodiscard]] std::string debug() const;
  };
  using Variant = std::variant<TooManyChannels, Converter>;

  ResamplerError(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: implicit on purpose

 private:
  friend ErrorEnum;
  Variant variant_;
};

}  // namespace tolva::audio
