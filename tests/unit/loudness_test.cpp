// The true peak is metered only over a sample's loud stretches: on a table of samples (struck
// sounds, steady tones, inter-sample peaks, peaks at either end, several rates and channel
// counts) the loudness, the true peak and the gain at every target come out exactly as metering
// every frame gives them.

#include "sound_bank/loudness.hpp"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace tolva {
namespace {

struct Case {
  std::string name;
  std::vector<std::int16_t> values;
  unsigned channels;
  unsigned rate;
};

std::int16_t clamped(double value) {
  return static_cast<std::int16_t>(std::clamp(std::lround(value * 32767.0), -32768l, 32767l));
}

// Noise from a fixed seed, so that every run meters the same values.
class Noise {
 public:
  double next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state_ >> 11) / static_cast<double>(1ull << 53) * 2.0 - 1.0;
  }

 private:
  std::uint64_t state_ = 42;
};

// A struck sound: noise and a low tone, loud at once and then decaying, in every channel (or only
// in `loud_channel`, the others a tenth as loud), `hits` times at even spacing.
Case struck(std::string name, unsigned channels, unsigned rate, double seconds, int hits = 1,
            int loud_channel = -1) {
  Noise noise;
  const auto frames = static_cast<std::size_t>(seconds * rate);
  const std::size_t spacing = frames / hits;
  std::vector<std::int16_t> values(frames * channels);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    const double t = static_cast<double>(frame % spacing) / rate;
    const double envelope = std::exp(-t * 12.0);
    for (unsigned c = 0; c < channels; ++c) {
      const double level = loud_channel < 0 || static_cast<int>(c) == loud_channel ? 0.95 : 0.095;
      const double tone = std::sin(2 * std::numbers::pi * 80.0 * t);
      values[frame * channels + c] = clamped(level * envelope * (0.6 * noise.next() + 0.4 * tone));
    }
  }
  return {std::move(name), std::move(values), channels, rate};
}

Case tone(std::string name, double frequency, double phase, double amplitude, unsigned rate,
          double seconds) {
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<std::int16_t> values(frames);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    values[frame] =
        clamped(amplitude * std::sin(2 * std::numbers::pi * frequency * frame / rate + phase));
  }
  return {std::move(name), std::move(values), 1, rate};
}

// Quiet noise with one full-scale value at `at` (a frame, counted from the end when negative).
Case lone_peak(std::string name, long at) {
  Case made = struck(std::move(name), 1, 48000, 1.0);
  for (auto& value : made.values) value = static_cast<std::int16_t>(value / 20);
  const long frames = static_cast<long>(made.values.size());
  made.values[static_cast<std::size_t>(at < 0 ? frames + at : at)] = 32767;
  return made;
}

std::vector<Case> cases() {
  std::vector<Case> made;
  made.push_back(struck("struck mono", 1, 44100, 2.0));
  made.push_back(struck("struck stereo", 2, 48000, 1.5));
  made.push_back(struck("three hits", 2, 44100, 3.0, 3));
  made.push_back(struck("loud only on the right", 2, 48000, 1.0, 1, 1));
  made.push_back(struck("struck at 96 kHz", 2, 96000, 1.0));
  made.push_back(struck("struck at 192 kHz", 1, 192000, 0.5));
  made.push_back(struck("short hit", 1, 48000, 0.1));
  made.push_back(struck("surround", 6, 48000, 0.7));
  made.push_back(tone("steady tone", 997.0, 0.0, 0.9, 48000, 1.0));
  made.push_back(tone("quarter-rate tone between its samples", 11025.0, std::numbers::pi / 4, 0.9,
                      44100, 1.0));
  made.push_back(tone("quiet tone", 440.0, 0.3, 0.01, 48000, 1.0));
  made.push_back(lone_peak("peak in the first frame", 0));
  made.push_back(lone_peak("peak in the last frame", -1));
  made.push_back(lone_peak("peak five frames from the end", -5));
  return made;
}

DecodedAudio audio_of(const Case& each) {
  return DecodedAudio{each.values, static_cast<std::uint16_t>(each.channels), each.rate, {}};
}

// The highest true peak of any channel, metered over every frame.
double true_peak_over_every_frame(const Case& each) {
  ebur128_state* state = ebur128_init(each.channels, each.rate, EBUR128_MODE_TRUE_PEAK);
  ebur128_add_frames_short(state, each.values.data(), each.values.size() / each.channels);
  double highest = 0;
  for (unsigned c = 0; c < each.channels; ++c) {
    double peak = 0;
    ebur128_true_peak(state, c, &peak);
    highest = std::max(highest, peak);
  }
  ebur128_destroy(&state);
  return highest;
}

constexpr double kTargets[] = {-40.0, -23.0, -16.0, -9.0, -3.0, 0.0};

TEST(Loudness, TheTruePeakOfTheLoudStretchesIsExactlyThatOfEveryFrame) {
  for (const Case& each : cases()) {
    const auto loudness = audio::measure_loudness(audio_of(each), 0.0);
    ASSERT_TRUE(loudness) << each.name;
    if (!loudness->true_peak) {
      EXPECT_FALSE(audio::true_peak_needed(loudness->integrated_lufs, loudness->sample_peak, 0.0))
          << each.name;
      continue;
    }
    EXPECT_EQ(*loudness->true_peak, true_peak_over_every_frame(each)) << each.name;
  }
}

TEST(Loudness, EveryGainIsExactlyThatOfTheTruePeakOfEveryFrame) {
  for (const Case& each : cases()) {
    for (const double highest : kTargets) {
      const auto loudness = audio::measure_loudness(audio_of(each), highest);
      ASSERT_TRUE(loudness) << each.name;
      audio::Loudness everywhere = *loudness;
      if (loudness->true_peak) everywhere.true_peak = true_peak_over_every_frame(each);
      for (const double target : kTargets) {
        if (target > highest) continue;
        EXPECT_EQ(audio::matching_gain(*loudness, target), audio::matching_gain(everywhere, target))
            << each.name << " at " << target << " LUFS (highest " << highest << ")";
      }
    }
  }
}

TEST(Loudness, MostStruckSoundsNeedTheirTruePeakWhenRaised) {
  // The table above would prove little if the true peak were seldom metered.
  int metered = 0;
  for (const Case& each : cases()) {
    const auto loudness = audio::measure_loudness(audio_of(each), 0.0);
    if (loudness && loudness->true_peak) ++metered;
  }
  EXPECT_GE(metered, 10);
}

// A full-scale square wave at a quarter of the rate in every channel: the loudest a sample can
// measure, near the bound could_measure_as allows.
Case loudest_square(unsigned channels, unsigned rate) {
  std::vector<std::int16_t> values(static_cast<std::size_t>(rate) * channels);
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = (i / channels) % 4 < 2 ? std::int16_t{32767} : std::int16_t{-32768};
  }
  return {"full-scale square", std::move(values), channels, rate};
}

TEST(Loudness, EveryMeasurementIsOneMeasuringCouldGive) {
  std::vector<Case> table = cases();
  table.push_back(loudest_square(1, 48000));
  table.push_back(loudest_square(8, 8000));
  table.push_back(loudest_square(2, 192000));
  table.push_back({"silence", std::vector<std::int16_t>(48000, 0), 1, 48000});
  table.push_back({"shorter than a millisecond", {32767, -32768, 32767}, 1, 48000});
  for (const Case& each : table) {
    for (const double highest : kTargets) {
      const auto loudness = audio::measure_loudness(audio_of(each), highest);
      EXPECT_TRUE(audio::could_measure_as(audio_of(each), loudness))
          << each.name << " at " << highest << " LUFS";
    }
  }
}

}  // namespace
}  // namespace tolva
