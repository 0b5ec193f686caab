#include "sound_bank/loudness.hpp"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "mix/channel_layout.hpp"

namespace tolva::audio {
namespace {

// Below this sample peak (-6 dB) a raised sample's true peak cannot reach full scale in any
// signal met in practice (inter-sample peaks stay within about 3 dB of the samples), so it is not
// measured: the 4x oversampling it takes would cost as much as the loudness itself.
constexpr double kSamplePeakHeadroom = 0.5;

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

// A meter over the whole of `audio` in `mode`; nothing when the library cannot make one, or
// when `stop` said so.
State measured(const DecodedAudio& audio, int mode, const std::function<bool()>& stop) {
  State state(ebur128_init(audio.channels, audio.sample_rate, mode));
  if (!state) return nullptr;
  const ChannelLayout layout = usable_layout(audio.layout, audio.channels);
  for (unsigned c = 0; c < audio.channels; ++c) {
    ebur128_set_channel(state.get(), c, weighting_of(layout[c]));
  }
  const std::size_t frames = audio.frames();
  for (std::size_t done = 0; done < frames; done += kMeterPieceFrames) {
    if (stop && stop()) return nullptr;
    const std::size_t piece = std::min(kMeterPieceFrames, frames - done);
    if (ebur128_add_frames_short(state.get(), audio.values.data() + done * audio.channels, piece) !=
        EBUR128_SUCCESS) {
      return nullptr;
    }
  }
  return state;
}

}  // namespace

std::optional<Loudness> measure_loudness(const DecodedAudio& audio, double highest_target_lufs,
                                         const std::function<bool()>& stop) {
  if (audio.channels == 0 || audio.sample_rate == 0) return std::nullopt;
  const auto length_ms = static_cast<unsigned long>(audio.frames() * 1000 / audio.sample_rate);
  if (length_ms == 0) return std::nullopt;
  State state = measured(audio, EBUR128_MODE_I, stop);
  if (!state) return std::nullopt;
  double lufs = -HUGE_VAL;
  if (ebur128_loudness_global(state.get(), &lufs) != EBUR128_SUCCESS) return std::nullopt;
  // No gating block filled: a short sound, measured over its whole length instead.
  if (!std::isfinite(lufs) && length_ms < 400 &&
      ebur128_loudness_window(state.get(), length_ms, &lufs) != EBUR128_SUCCESS) {
    return std::nullopt;
  }
  if (!std::isfinite(lufs) || lufs < -70.0) return std::nullopt;  // silence, or below the gate
  Loudness loudness;
  loudness.integrated_lufs = lufs;
  int largest = 0;
  for (const std::int16_t value : audio.values) largest = std::max(largest, std::abs(int{value}));
  loudness.sample_peak = largest / 32768.0;
  const double raise = gain_of_decibels(highest_target_lufs - lufs);
  if (raise > 1.0 && loudness.sample_peak * raise > kSamplePeakHeadroom) {
    State peaks = measured(audio, EBUR128_MODE_TRUE_PEAK, stop);
    if (stop && stop()) return std::nullopt;
    double highest = 0;
    for (unsigned c = 0; peaks && c < audio.channels; ++c) {
      double peak = 0;
      if (ebur128_true_peak(peaks.get(), c, &peak) == EBUR128_SUCCESS) {
        highest = std::max(highest, peak);
      }
    }
    if (peaks) loudness.true_peak = highest;
  }
  return loudness;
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
