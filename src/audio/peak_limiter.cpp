#include "audio/peak_limiter.hpp"

#include <algorithm>
#include <cmath>

namespace tolva::audio {

PeakLimiter::PeakLimiter(std::uint32_t sample_rate)
    : release_step_(static_cast<float>(
          1.0 - std::exp(-1.0 / (kLimiterReleaseSeconds * std::max<std::uint32_t>(sample_rate, 1))))) {}

void PeakLimiter::process(float* values, std::size_t frames, std::size_t channels,
                          bool engaged) {
  // Closer than this to 1 (-0.001 dB) the gain is 1: in floats the last steps of the release
  // round away, and the gain would stay a hair below 1 for good.
  constexpr float kUnity = 1.0f - 1e-4f;
  for (std::size_t frame = 0; frame < frames; ++frame, values += channels) {
    if (gain_ < 1.0f) {
      const float recovered = gain_ + (1.0f - gain_) * release_step_;
      gain_ = recovered >= kUnity || recovered == gain_ ? 1.0f : recovered;
    }
    if (engaged) {
      float peak = 0.0f;
      for (std::size_t c = 0; c < channels; ++c) peak = std::max(peak, std::fabs(values[c]));
      if (peak * gain_ > 1.0f) gain_ = 1.0f / peak;
    }
    // The clamp acts only where a value is beyond full scale: a voice alone that overshoots
    // (resampling can), or the ulp by which 1 / peak may round high.
    if (gain_ == 1.0f) {
      for (std::size_t c = 0; c < channels; ++c) values[c] = std::clamp(values[c], -1.0f, 1.0f);
    } else {
      for (std::size_t c = 0; c < channels; ++c) {
        values[c] = std::clamp(values[c] * gain_, -1.0f, 1.0f);
      }
    }
  }
}

}  // namespace tolva::audio
