#pragma once
// Loudness matching: a sample's integrated loudness (EBU R 128 / ITU-R BS.1770, measured by
// libebur128), measured once while loading, and the gain that brings it to a target.

#include <functional>
#include <optional>

#include "mix/decoded_audio.hpp"

namespace tolva::audio {

struct Loudness {
  double integrated_lufs = 0;  // finite
  double sample_peak = 0;      // the largest value, linear (1 = full scale)
  // The true peak (linear), measured only where raising the sample to the highest target would
  // bring its sample peak within 6 dB of full scale: only there can it limit the gain.
  std::optional<double> true_peak;
};

// The loudness of `audio`, channels weighted by where they sound (the LFE not at all), and its
// peaks as above. A sample shorter than the 400 ms of one gating block is measured over its
// whole length. Nothing for a sound there is nothing to match in: no frames, less than a
// millisecond, silence, or quieter than the -70 LUFS gate. Nothing too once `stop`, asked
// between pieces of some 65 000 frames, says so: a long sample need not be measured to its end
// when loading is abandoned.
[[nodiscard]] std::optional<Loudness> measure_loudness(const DecodedAudio& audio,
                                                       double highest_target_lufs,
                                                       const std::function<bool()>& stop = {});

// Whether measure_loudness could give `loudness` for `audio`, as far as that shows without
// measuring: the sample peak exactly; a loudness that is finite, not below the -70 LUFS gate and
// not above what the sample peak allows over the channels; a true peak between the sample peak
// and what the oversampling filter can make of it. Nothing (a sound with nothing to match) only
// for audio too short or too quiet to reach the gate: for louder audio only measuring tells.
[[nodiscard]] bool could_measure_as(const DecodedAudio& audio,
                                    const std::optional<Loudness>& loudness);

// Whether measure_loudness measures the true peak of a sample of this loudness and sample peak
// for `highest_target_lufs`: where raising it would bring its sample peak within 6 dB of full
// scale.
[[nodiscard]] bool true_peak_needed(double integrated_lufs, double sample_peak,
                                    double highest_target_lufs);

// The linear gain that brings `loudness` to `target_lufs`; above 1 only as far as the true peak
// stays within full scale (where it was not measured, the sample peak within -6 dB of it).
[[nodiscard]] double matching_gain(const Loudness& loudness, double target_lufs);

// 10^(dB/20).
[[nodiscard]] double gain_of_decibels(double decibels);

}  // namespace tolva::audio
