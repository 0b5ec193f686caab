#include "mix/peak_limiter.hpp"

#include <algorithm>
#include <cmath>

namespace tolva::audio {
namespace {

// Full scale at the most, whatever comes in: NaN is silence, an infinity full scale.
float finite_within_full_scale(float value) {
  if (std::isnan(value)) return 0.0f;
  return std::clamp(value, -1.0f, 1.0f);
}

// The size of a value for peak detection. What is not finite leaves as silence or full scale
// whatever the gain, so it must not lower the gain for the sound around it.
float magnitude(float value) {
  return std::isfinite(value) ? std::fabs(value) : 0.0f;
}

}  // namespace

PeakLimiter::PeakLimiter(std::uint32_t sample_rate)
    : hold_frames_(static_cast<std::uint32_t>(kLimiterHoldSeconds * sample_rate)),
      release_step_(static_cast<float>(
          1.0 -
          std::exp(-1.0 / (kLimiterReleaseSeconds * std::max<std::uint32_t>(sample_rate, 1))))) {}

void PeakLimiter::process(float* values, std::size_t frames, std::size_t channels, bool engaged) {
  // Closer than this to 1 (-0.001 dB) the gain is 1: in floats the last steps of the release
  // round away, and the gain would stay a hair below 1 for good.
  constexpr float kUnity = 1.0f - 1e-4f;
  for (std::size_t frame = 0; frame < frames; ++frame, values += channels) {
    if (held_ > 0) {
      --held_;
    } else if (gain_ < 1.0f) {
      const float recovered = gain_ + (1.0f - gain_) * release_step_;
      gain_ = recovered >= kUnity || recovered == gain_ ? 1.0f : recovered;
    }
    if (engaged) {
      float peak = 0.0f;
      for (std::size_t c = 0; c < channels; ++c) peak = std::max(peak, magnitude(values[c]));
      // Any frame beyond full scale needs the gain down: to just what it takes, if lower than
      // now, and held for the hold from this frame on.
      if (peak > 1.0f) {
        gain_ = std::min(gain_, 1.0f / peak);
        held_ = hold_frames_;
      }
    }
    // The clamp acts only where a value is beyond full scale: a voice alone that overshoots, or
    // the ulp by which 1 / peak may round high.
    if (gain_ == 1.0f) {
      for (std::size_t c = 0; c < channels; ++c) values[c] = finite_within_full_scale(values[c]);
    } else {
      for (std::size_t c = 0; c < channels; ++c) {
        values[c] = finite_within_full_scale(values[c] * gain_);
      }
    }
  }
}

}  // namespace tolva::audio
