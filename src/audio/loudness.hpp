#pragma once
// Loudness matching: a sample's integrated loudness (EBU R 128 / ITU-R BS.1770, measured by
// libebur128), measured once while loading, and the gain that brings it to a target.

#include <optional>

#include "audio/decoder.hpp"

namespace tolva::audio {

struct Loudness {
  double integrated_lufs = 0;  // finite
  // The true peak (linear, 1 = full scale), measured only where a target asks to raise the
  // sample: only then can it limit the gain.
  std::optional<double> true_peak;
};

// The loudness of `audio`, channels weighted by where they sound (the LFE not at all), its true
// peak too when it is quieter than `highest_target_lufs`. A sample shorter than the 400 ms of one
// gating block is measured over its whole length. Nothing for a sound there is nothing to match
// in: no frames, less than a millisecond, silence, or quieter than the -70 LUFS gate.
[[nodiscard]] std::optional<Loudness> measure_loudness(const DecodedAudio& audio,
                                                       double highest_target_lufs);

// The linear gain that brings `loudness` to `target_lufs`; above 1 only as far as the true peak
// stays within full scale.
[[nodiscard]] double matching_gain(const Loudness& loudness, double target_lufs);

// 10^(dB/20).
[[nodiscard]] double gain_of_decibels(double decibels);

}  // namespace tolva::audio
