#include "sound_bank/loudness.hpp"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "mix/channel_layout.hpp"

namespace tolva::audio {
namespace {

// Below this sample peak (-6 dB) a raised sample's true peak cannot reach full scale in any
// signal met in practice (inter-sample peaks stay within about 3 dB of the samples), so it is not
// measured: the 4x oversampling it takes would cost as much as the loudness itself.
constexpr double kSamplePeakHeadroom = 0.5;

// BS.1770's absolute gate: a sound quieter than this has no loudness to match.
constexpr double kGateLufs = -70.0;
// The largest weight BS.1770 gives a channel (a mono channel counts twice).
constexpr double kChannelWeightAtMost = 2.0;
// The K filter's impulse response adds up, in magnitude, to less than 3.42 at the rates from
// 8 to 192 kHz (a little more at higher rates), so no filtered value exceeds about 3.42 times the
// sample peak, nor its mean square that squared; 4 leaves room.
constexpr double kWeightedGainAtMost = 4.0;
// The true peak's oversampling filter (see true_peak_of) stays below 2.31 times the sample peak.
constexpr double kTruePeakGainAtMost = 2.31;

struct StateCloser {
  void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
};
using State = std::unique_ptr<ebur128_state, StateCloser>;

// BS.1770's weighting by position. A mono sample sounds from both front speakers (or the centre
// at the same loudness), so it counts twice.
int weighting_of(Speaker speaker) {
  using enum Speaker;
  switch (speaker) {
    case Mono:
      return EBUR128_DUAL_MONO;
    case FrontLeft:
    case FrontLeftOfCenter:
    case TopFrontLeft:
      return EBUR128_LEFT;
    case FrontRight:
    case FrontRightOfCenter:
    case TopFrontRight:
      return EBUR128_RIGHT;
    case FrontCenter:
    case TopCenter:
    case TopFrontCenter:
      return EBUR128_CENTER;
    case BackLeft:
    case SideLeft:
    case TopBackLeft:
      return EBUR128_LEFT_SURROUND;
    case BackRight:
    case SideRight:
    case TopBackRight:
      return EBUR128_RIGHT_SURROUND;
    case BackCenter:
    case TopBackCenter:
      return EBUR128_Mp180;
    case LowFrequency:
    case Unknown:
      return EBUR128_UNUSED;
  }
  return EBUR128_UNUSED;
}

// Frames given to the meter at a time, between two questions whether to stop.
constexpr std::size_t kMeterPieceFrames = std::size_t{1} << 16;

// A meter in `mode` over the frames [first, end) of `audio`, started afresh; nothing when the
// library cannot make one, or when `stop` said so.
State measured(const DecodedAudio& audio, int mode, std::size_t first, std::size_t end,
               const std::function<bool()>& stop) {
  State state(ebur128_init(audio.channels, audio.sample_rate, mode));
  if (!state) return nullptr;
  const ChannelLayout layout = usable_layout(audio.layout, audio.channels);
  for (unsigned c = 0; c < audio.channels; ++c) {
    ebur128_set_channel(state.get(), c, weighting_of(layout[c]));
  }
  for (std::size_t done = first; done < end; done += kMeterPieceFrames) {
    if (stop && stop()) return nullptr;
    const std::size_t piece = std::min(kMeterPieceFrames, end - done);
    if (ebur128_add_frames_short(state.get(), audio.values.data() + done * audio.channels, piece) !=
        EBUR128_SUCCESS) {
      return nullptr;
    }
  }
  return state;
}

// The library's true peak comes from a 4x (2x from 96 kHz) oversampling FIR whose every output
// depends on one frame and the 12 before it, and whose taps of one phase add up, in magnitude,
// to less than 2.31. An output whose 13 frames all stay within 0.4 of the sample peak is then
// below 0.93 of it and cannot be the true peak, which is never below the sample peak. So the
// meter runs only over the loud stretches: each frame above 0.4 of the sample peak and the 12
// after it, with the 12 quiet frames before them to fill the filter as the whole run would have
// (what the meter makes of those, begun from silence, stays below 0.93 of the peak as well).
// From 192 kHz the library does not oversample: the true peak is the sample peak, found too.
// Every output that can decide the true peak is then computed from exactly the same frames as
// over the whole sample, and the true peak is exactly the same, at a fraction of the cost where
// a sample is mostly a quieter decay, as struck sounds are.
constexpr std::size_t kFilterFrames = 12;
// Stretches closer than this share a meter: starting one costs about as much as metering this many.
constexpr std::size_t kJoinedGapFrames = 1024;

struct Stretch {
  std::size_t first;
  std::size_t end;
};

// The loud stretches of `audio` (interleaved), each widened by the filter's frames before it.
std::vector<Stretch> loud_stretches(const DecodedAudio& audio, int largest) {
  std::vector<Stretch> stretches;
  const std::size_t frames = audio.frames();
  const std::int16_t* values = audio.values.data();
  for (std::size_t frame = 0; frame < frames; ++frame) {
    bool loud = false;
    for (unsigned c = 0; c < audio.channels; ++c) {
      // |value| > 0.4 * largest, in integers.
      loud = loud || std::abs(int{values[frame * audio.channels + c]}) * 5 > largest * 2;
    }
    if (!loud) continue;
    const std::size_t first = frame > kFilterFrames ? frame - kFilterFrames : 0;
    const std::size_t end = std::min(frames, frame + kFilterFrames + 1);
    if (!stretches.empty() && first <= stretches.back().end + kJoinedGapFrames) {
      stretches.back().end = end;
    } else {
      stretches.push_back({first, end});
    }
  }
  return stretches;
}

// The highest true peak of any channel (see above), or nothing when the library could not
// measure it or `stop` said so.
std::optional<double> true_peak_of(const DecodedAudio& audio, int largest,
                                   const std::function<bool()>& stop) {
  double highest = 0;
  for (const Stretch& stretch : loud_stretches(audio, largest)) {
    const State peaks = measured(audio, EBUR128_MODE_TRUE_PEAK, stretch.first, stretch.end, stop);
    if (!peaks) return std::nullopt;
    for (unsigned c = 0; c < audio.channels; ++c) {
      double peak = 0;
      if (ebur128_true_peak(peaks.get(), c, &peak) == EBUR128_SUCCESS) {
        highest = std::max(highest, peak);
      }
    }
  }
  return highest;
}

// The largest magnitude of any value of `audio`.
int largest_value(const DecodedAudio& audio) {
  int largest = 0;
  for (const std::int16_t value : audio.values) largest = std::max(largest, std::abs(int{value}));
  return largest;
}

// Whether `audio` is long enough to be measured at all.
bool measurable(const DecodedAudio& audio) {
  return audio.channels != 0 && audio.sample_rate != 0 &&
         audio.frames() * 1000 / audio.sample_rate != 0;
}

// The loudest `audio` can measure with this sample peak: every channel at the highest weight,
// every filtered value at the filter's largest gain.
double loudness_at_most(const DecodedAudio& audio, double sample_peak) {
  const double filtered_peak = kWeightedGainAtMost * sample_peak;
  return -0.691 +
         10.0 * std::log10(kChannelWeightAtMost * audio.channels * filtered_peak * filtered_peak);
}

}  // namespace

std::optional<Loudness> measure_loudness(const DecodedAudio& audio, double highest_target_lufs,
                                         const std::function<bool()>& stop) {
  if (!measurable(audio)) return std::nullopt;
  const auto length_ms = static_cast<unsigned long>(audio.frames() * 1000 / audio.sample_rate);
  State state = measured(audio, EBUR128_MODE_I, 0, audio.frames(), stop);
  if (!state) return std::nullopt;
  double lufs = -HUGE_VAL;
  if (ebur128_loudness_global(state.get(), &lufs) != EBUR128_SUCCESS) return std::nullopt;
  // No gating block filled: a short sound, measured over its whole length instead.
  if (!std::isfinite(lufs) && length_ms < 400 &&
      ebur128_loudness_window(state.get(), length_ms, &lufs) != EBUR128_SUCCESS) {
    return std::nullopt;
  }
  if (!std::isfinite(lufs) || lufs < kGateLufs) return std::nullopt;  // silence, or below the gate
  Loudness loudness;
  loudness.integrated_lufs = lufs;
  const int largest = largest_value(audio);
  loudness.sample_peak = largest / 32768.0;
  if (true_peak_needed(lufs, loudness.sample_peak, highest_target_lufs)) {
    const auto peak = true_peak_of(audio, largest, stop);
    if (stop && stop()) return std::nullopt;
    loudness.true_peak = peak;
  }
  return loudness;
}

bool could_measure_as(const DecodedAudio& audio, const std::optional<Loudness>& loudness) {
  const double sample_peak = largest_value(audio) / 32768.0;
  if (!loudness) return !measurable(audio) || loudness_at_most(audio, sample_peak) < kGateLufs;
  // Written so that a NaN anywhere fails.
  const bool lufs_possible = loudness->integrated_lufs >= kGateLufs &&
                             loudness->integrated_lufs <= loudness_at_most(audio, sample_peak);
  const bool true_peak_possible =
      !loudness->true_peak || (*loudness->true_peak >= sample_peak &&
                               *loudness->true_peak <= kTruePeakGainAtMost * sample_peak);
  return measurable(audio) && lufs_possible && loudness->sample_peak == sample_peak &&
         true_peak_possible;
}

bool true_peak_needed(double integrated_lufs, double sample_peak, double highest_target_lufs) {
  const double raise = gain_of_decibels(highest_target_lufs - integrated_lufs);
  return raise > 1.0 && sample_peak * raise > kSamplePeakHeadroom;
}

double matching_gain(const Loudness& loudness, double target_lufs) {
  const double gain = gain_of_decibels(target_lufs - loudness.integrated_lufs);
  if (gain <= 1.0) return gain;
  // Raised only as far as the true peak allows, or where it was not needed, the sample peak
  // with its headroom.
  const double cap = loudness.true_peak         ? 1.0 / *loudness.true_peak
                     : loudness.sample_peak > 0 ? kSamplePeakHeadroom / loudness.sample_peak
                                                : 1.0;
  return std::max(1.0, std::min(gain, cap));
}

double gain_of_decibels(double decibels) {
  return std::pow(10.0, decibels / 20.0);
}

}  // namespace tolva::audio
