// Samples made fit for an output before they play: resampled, folded down, scaled to fit.

#include "mix/device_conversion.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "sample_files.hpp"

namespace tolva::audio {
namespace {

constexpr DeviceFormat kStereo48k{48000, {Speaker::FrontLeft, Speaker::FrontRight}};

std::shared_ptr<const DecodedAudio> audio_of(std::vector<std::int16_t> values, std::uint32_t rate,
                                             std::uint16_t channels) {
  return std::make_shared<const DecodedAudio>(DecodedAudio{std::move(values), channels, rate, {}});
}

// Channel `channel` of `audio` as the levels it stands for.
std::vector<float> levels(const DecodedAudio& audio, std::size_t channel) {
  std::vector<float> out;
  for (std::size_t i = channel; i < audio.values.size(); i += audio.channels) {
    out.push_back(static_cast<float>(audio.values[i]) * audio.scale / 32768.0f);
  }
  return out;
}

// The amplitude of `frequency` in `values` at `rate`, by correlation over their whole length.
double amplitude_at(const std::vector<float>& values, double frequency, double rate) {
  double in_phase = 0.0, quadrature = 0.0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double phase = 2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate;
    in_phase += values[i] * std::cos(phase);
    quadrature += values[i] * std::sin(phase);
  }
  return 2.0 * std::hypot(in_phase, quadrature) / static_cast<double>(values.size());
}

float peak(const std::vector<float>& values) {
  float largest = 0.0f;
  for (float value : values) largest = std::max(largest, std::fabs(value));
  return largest;
}

TEST(DeviceConversion, AudioThatFitsTheOutputIsKeptAsItIs) {
  const struct {
    const char* name;
    std::shared_ptr<const DecodedAudio> audio;
  } cases[] = {
      {"mono at the output's rate", audio_of({1, 2, 3}, 48000, 1)},
      {"stereo at the output's rate", audio_of({1, 2, 3, 4}, 48000, 2)},
      {"5.1 at the output's rate: the callback maps it",
       audio_of(std::vector<std::int16_t>(12, 7), 48000, 6)},
      {"nothing to play at another rate", audio_of({}, 44100, 2)},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(fits_device(*c.audio, kStereo48k)) << c.name;
    const auto converted = convert_for_device(c.audio, kStereo48k);
    ASSERT_TRUE(converted) << c.name;
    EXPECT_EQ(converted->get(), c.audio.get()) << c.name << ": not copied";
  }
}

TEST(DeviceConversion, ResamplesToTheOutputsRateKeepingLengthPitchAndLevel) {
  for (const std::uint32_t rate : {44100u, 96000u, 22050u}) {
    const auto audio =
        audio_of(testing::tone_values(440.0, 0.5, static_cast<int>(rate), 2), rate, 2);
    const auto converted = convert_for_device(audio, kStereo48k);
    ASSERT_TRUE(converted) << converted.error().display();
    const DecodedAudio& out = **converted;
    EXPECT_EQ(out.sample_rate, 48000u);
    EXPECT_EQ(out.channels, 2u);
    EXPECT_NEAR(static_cast<double>(out.frames()), 24000.0, 2.0) << rate;
    for (std::size_t channel = 0; channel < 2; ++channel) {
      const auto left = levels(out, channel);
      // Away from the ends, where the converter's filter starts and stops.
      const std::vector<float> middle(left.begin() + 1200, left.begin() + 1200 + 19200);
      EXPECT_NEAR(amplitude_at(middle, 440.0, 48000.0), 0.5, 0.005) << rate;
    }
  }
}

// A 5.1 sample at 44.1 kHz onto stereo: folded down to two channels first, so two channels are
// resampled, not six; the result is laid out as the output is.
TEST(DeviceConversion, FoldsDownBeforeResampling) {
  std::vector<std::int16_t> values;
  const auto tone = testing::tone_values(440.0, 0.2, 44100, 1, 0.3);
  for (const auto value : tone) {
    for (int channel = 0; channel < 6; ++channel) values.push_back(channel == 0 ? value : 0);
  }
  const auto converted = convert_for_device(audio_of(values, 44100, 6), kStereo48k);
  ASSERT_TRUE(converted);
  const DecodedAudio& out = **converted;
  EXPECT_EQ(out.channels, 2u);
  EXPECT_EQ(out.layout, (ChannelLayout{Speaker::FrontLeft, Speaker::FrontRight}));
  const auto left = levels(out, 0), right = levels(out, 1);
  const std::vector<float> middle(left.begin() + 480, left.begin() + 480 + 7200);  // 66 periods
  EXPECT_NEAR(amplitude_at(middle, 440.0, 48000.0), 0.3, 0.003) << "front left stays front left";
  EXPECT_EQ(peak(right), 0.0f);
}

// More channels than any output has, at the output's rate: folded down all the same, since the
// audio callback maps no more than an output's channels.
TEST(DeviceConversion, FoldsDownWhatHasMoreChannelsThanAnyOutputAtItsRate) {
  std::vector<std::int16_t> values(10 * 480, 1000);
  const auto converted = convert_for_device(audio_of(values, 48000, 10), kStereo48k);
  ASSERT_TRUE(converted);
  EXPECT_EQ((*converted)->channels, 2u);
  EXPECT_EQ((*converted)->frames(), 480u);
}

// Left, right and centre at full scale, folded onto stereo, pass full scale: the values are
// scaled down to fit in 16 bits and the scale keeps the level, unclipped, for the limiter to
// handle as any loud sum.
TEST(DeviceConversion, WhatWouldPassFullScaleIsScaledToFitNotClipped) {
  std::vector<std::int16_t> values;
  for (const auto value : testing::tone_values(100.0, 0.2, 44100, 1, 1.0)) {
    for (int channel = 0; channel < 3; ++channel) values.push_back(value);
  }
  const auto converted = convert_for_device(audio_of(values, 44100, 3), kStereo48k);
  ASSERT_TRUE(converted);
  const DecodedAudio& out = **converted;
  EXPECT_GT(out.scale, 1.5f);
  const auto left = levels(out, 0);
  const std::vector<float> middle(left.begin() + 480, left.begin() + 480 + 7680);  // 16 periods
  EXPECT_NEAR(amplitude_at(middle, 100.0, 48000.0), 1.0 + std::sqrt(0.5), 0.01) << "L + C at -3 dB";
  const auto [lowest, highest] = std::minmax_element(out.values.begin(), out.values.end());
  EXPECT_GT(*lowest, -32768);
  EXPECT_LT(*highest, 32767);
}

// A full-scale square wave rings past full scale when band-limited: the headroom keeps the
// ringing instead of clipping it.
TEST(DeviceConversion, AResampledFullScaleSquareWaveIsNotClipped) {
  std::vector<std::int16_t> values;
  for (int i = 0; i < 44100 / 5; ++i) values.push_back((i / 50) % 2 == 0 ? 32767 : -32767);
  const auto converted = convert_for_device(audio_of(values, 44100, 1), kStereo48k);
  ASSERT_TRUE(converted);
  const auto [lowest, highest] =
      std::minmax_element((*converted)->values.begin(), (*converted)->values.end());
  EXPECT_GT(*lowest, -32768);
  EXPECT_LT(*highest, 32767);
  EXPECT_GT(peak(levels(**converted, 0)), 1.0f) << "the ringing is kept";
}

}  // namespace
}  // namespace tolva::audio
