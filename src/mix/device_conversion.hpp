#pragma once
// Decoded audio made fit for an output, once, on the thread that owns it rather than in the audio
// callback: converted to the output's rate, folded down to the output's channels first where it
// has more (so the resampler has fewer channels to convert). Audio at the output's rate is kept
// as it is, value for value, unless it has more channels than any output (kMaxDeviceChannels):
// the audio callback maps its channels onto the output's.
//
// The result keeps 16-bit values, so a sample takes about the memory it took decoded. Where
// folding down or resampling would pass full scale, the values are scaled down to fit and
// `scale` says by how much, so the sound keeps its level and is never clipped.

#include <expected>
#include <memory>

#include "mix/decoded_audio.hpp"
#include "mix/device_format.hpp"
#include "mix/resampler_error.hpp"

namespace tolva::audio {

// Whether `audio` plays on `device` as it is: at its rate, with no more channels than an
// output may have.
[[nodiscard]] bool fits_device(const DecodedAudio& audio, DeviceFormat device);

// `audio` itself where it fits the device, else a converted copy. The copy's layout is the
// device's where it was folded down, else the audio's own.
[[nodiscard]] std::expected<std::shared_ptr<const DecodedAudio>, ResamplerError> convert_for_device(
    std::shared_ptr<const DecodedAudio> audio, DeviceFormat device);

}  // namespace tolva::audio
