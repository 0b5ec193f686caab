#pragma once
// The output through SDL's audio: whichever driver SDL picks (PulseAudio first), or the one
// named by `driver`.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "output/output_device.hpp"

namespace tolva::audio {

[[nodiscard]] std::expected<std::unique_ptr<OutputDevice>, AudioOutputError> open_sdl_output(
    const std::optional<std::string>& driver);

// Where SDL puts each channel of an output of `channels` channels (SDL_audio.h): 1 mono,
// 2 stereo, 3 2.1 (L R LFE), 4 quad, 5 4.1 (L R LFE BL BR), 6 5.1, 7 6.1, 8 7.1; Unknown beyond.
// What an SDL output reports to the mix.
[[nodiscard]] ChannelLayout sdl_channel_positions(std::size_t channels);

}  // namespace tolva::audio
