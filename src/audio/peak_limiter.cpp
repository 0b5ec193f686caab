#include "audio/peak_limiter.hpp"

#include <algorithm>
#include <cmath>

namespace tolva::audio {

PeakLimiter::PeakLimiter(std::uint32_t sample_rate)
    : release_step_(static_cast<float>(
          1.0 - std::exp(-1.0 / (kLimiterReleaseSeconds * std::max<std::uint32_t>(sample_rate, 1))))) {}

void PeakLimiter::process(float* values, std::size_t frames, std::size_t channels,
                          bool engaged) {
  // Closer than this to 1 the gain is 1: it would otherwise creep below 1 for good.
  constexpr float kUnity = 1.0f - 1e-6f;
  for (std::size_t frame = 0; frame < frames; ++frame, values += channels) {
    if (gain_ < 1.0f) {
      gain_ += (1.0f - gain_) * release_step_;
      if (gain_ >= kUnity) gain_ = 1.0f;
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
