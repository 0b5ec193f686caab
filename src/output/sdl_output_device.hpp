#pragma once
// The output through SDL's audio: whichever driver SDL picks (PulseAudio first), or the one
// named by `driver`.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "output/output_device.hpp"

namespace tolva::audio {

[[nodiscard]] std::expected<std::unique_ptr<OutputDevice>, AudioOutputError> open_sdl_output(
    const std::optional<std::string>& driver);

}  // namespace tolva::audio
