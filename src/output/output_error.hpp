#pragma once
// The audio output's one error: no output device, or one the backend refused with its own text.

#include <string>
#include <utility>
#include <variant>

#include "base/error_enum.hpp"

namespace tolva {

class AudioOutputError final : public ErrorEnum<AudioOutputError> {
 public:
  enum class Kind { NoDevice, BackendSpecific };
  struct NoDevice {
    static constexpr Kind kind = Kind::NoDevice;
    [[nodiscard]] std::string display() const { return "NoDevice"; }
    [[nodiscard]] std::string debug() const { return "NoDevice"; }
  };
  struct BackendSpecific {
    static constexpr Kind kind = Kind::BackendSpecific;
    std::string description;
    // "A backend-specific error has occurred: {description}"
    [[nodiscard]] std::string display() const;
    // BackendSpecific { description: "..." }
    [[nodiscard]] std::string debug() const;
  };
  using Variant = std::variant<NoDevice, BackendSpecific>;

  AudioOutputError(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: implicit

  [[nodiscard]] static AudioOutputError no_device() { return AudioOutputError(NoDevice{}); }
  [[nodiscard]] static AudioOutputError backend_specific(std::string description) {
    return AudioOutputError(BackendSpecific{std::move(description)});
  }

 private:
  friend ErrorEnum;
  Variant variant_;
};

}  // namespace tolva
