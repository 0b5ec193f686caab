#pragma once
// The output stage's peak limiter: sounds that add up (voices layered on purpose, or a play over
// a sound that still fades out) must never wrap around or clip. While it is engaged, whenever a
// frame would pass full scale the gain drops at once, on that very frame, to just what brings it to
// full scale (no look-ahead, so no added latency); it then holds that gain for kLimiterHoldSeconds
// after the last such frame and only then recovers towards 1 with a short release, engaged or not.
// The hold outlasts half a period of the lowest tones a sampler plays (8.3 ms at 60 Hz), so a
// sustained overload is met with one steady gain instead of a gain that swings with every cycle and
// flat-tops its peaks. A sum that stays within full scale passes untouched, value for value: a
// single voice at full scale is never limited. Not engaged, with the gain back at 1, it only clamps
// to full scale, as the output always did: a voice sounding alone sounds as it always has, sample
// for sample.
//
// Nothing that is not a finite number leaves it: NaN becomes silence and an infinity full scale,
// so a fault upstream can never reach the sound server's mix.
//
// Real-time safe: no allocation, no lock; the audio callback alone calls process().

#include <cstddef>
#include <cstdint>

namespace tolva::audio {

// How long the gain stays down after the last frame that needed it.
inline constexpr double kLimiterHoldSeconds = 0.02;
// How fast the gain recovers after the hold: it closes 1 - 1/e of its distance to 1 in this time.
inline constexpr double kLimiterReleaseSeconds = 0.05;

class PeakLimiter {
 public:
  explicit PeakLimiter(std::uint32_t sample_rate = 48000);

  // Limits `frames` frames of `channels` interleaved values in place; `engaged`: more than one
  // sound adds up, so a peak lowers the gain.
  void process(float* values, std::size_t frames, std::size_t channels, bool engaged);
  [[nodiscard]] float gain() const { return gain_; }

 private:
  float gain_ = 1.0f;
  std::uint32_t hold_frames_;  // fixed: the hold, in frames
  std::uint32_t held_ = 0;     // frames of the hold still to come
  float release_step_;         // share of the distance to 1 that the gain recovers each frame
};

}  // namespace tolva::audio
