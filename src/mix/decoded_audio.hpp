#pragma once
// What the mix plays: a whole sound as interleaved signed 16-bit values, with where each of its
// channels belongs. The decoders make it from files; the mix prepares and plays it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mix/channel_layout.hpp"

namespace tolva {

// Decoded audio: never changed after decoding, shared read-only by whoever plays it.
struct DecodedAudio {
  std::vector<std::int16_t> values;  // interleaved, channels values per frame
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  // Where each channel belongs, as the file states it (a WAVE_FORMAT_EXTENSIBLE mask, a CAF or
  // FLAC channel map); empty when it states nothing. Checked when played (usable_layout).
  std::vector<audio::Speaker> layout;
  // What full scale of the values stands for: 1 as decoded; above 1 where a conversion for the
  // output had to scale its values down to keep them within 16 bits.
  float scale = 1.0f;

  [[nodiscard]] std::size_t frames() const { return channels ? values.size() / channels : 0; }
};

}  // namespace tolva
