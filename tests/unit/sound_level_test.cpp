// The level a bank's samples play at: `volume` and `loudness` from the configuration, through
// real sample files, the sample table, the bank's gains and the mixer, measured at the mixer's
// output with the same loudness library the sampler measures with.

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mix/mixer.hpp"
#include "sample_files.hpp"
#include "sound_bank/sample_table.hpp"
#include "sound_bank/sound_bank.hpp"
#include "temp_dir.hpp"

namespace tolva {
namespace {

constexpr audio::DeviceFormat kStereo{48000,
                                      {audio::Speaker::FrontLeft, audio::Speaker::FrontRight}};

struct Source {
  std::string name;
  std::vector<std::int16_t> values;
  int channels = 1;
};

// A bank of `sources`, written as WAV files, loaded and built as the sound worker does.
class Bank {
 public:
  // The sampler's loudness goes to load_samples as well as to from_config, while its volume
  // matters only to the latter. A failed step is recorded as a test failure and leaves `bank_`
  // empty, so the bank must not be dereferenced after that.
  Bank(const std::vector<Source>& sources, std::optional<double> volume,
       std::optional<double> loudness, const SamplerLevels& sampler = {}) {
    BankConfig config;
    config.title = "bank";
    config.volume = volume;
    config.loudness = loudness;
    for (const auto& source : sources) {
      const auto path = dir_.path() / (source.name + ".wav");
      EXPECT_TRUE(testing::write_values(path, testing::SampleFormat::Wav, source.values, 48000,
                                        source.channels));
      config.samples.push_back({path.filename(), path});
    }
    auto table = load_samples({config}, sampler.loudness);
    EXPECT_TRUE(table.has_value());
    if (!table) return;
    auto bank = SoundBank::from_config(config, *table, sampler);
    EXPECT_TRUE(bank.has_value());
    if (bank) bank_.emplace(std::move(*bank));
  }

  const SoundBank& operator*() const { return *bank_; }

  // The whole of entry `index` as the mixer plays it at its gain.
  std::vector<float> mixed(std::size_t index) const {
    // Samples and gains share one index: entry i of gains() belongs to entry i of samples().
    const auto& sample = *bank_->samples()[index];
    audio::Mixer mixer;
    mixer.set_device(kStereo);
    auto voice = mixer.add_voice();
    auto sound = audio::prepare_sound(sample.audio, kStereo, bank_->gains()[index]);
    EXPECT_TRUE(sound.has_value());
    EXPECT_TRUE(voice->append(std::move(*sound)));
    // The buffer holds the sample's frames times two channels, so a single render call covers all
    // of it.
    std::vector<float> out(sample.audio->frames() * kStereo.channels);
    mixer.render(out.data(), sample.audio->frames());
    return out;
  }

 private:
  // Declared before `bank_` and so destroyed after it: the files' directory outlives the bank
  // loaded from them.
  testing::TempDir dir_;
  std::optional<SoundBank> bank_;
};

double integrated_lufs(const std::vector<float>& stereo) {
  ebur128_state* state = ebur128_init(2, 48000, EBUR128_MODE_I);
  // The library counts frames, not values, hence the division by two for interleaved stereo.
  ebur128_add_frames_float(state, stereo.data(), stereo.size() / 2);
  double lufs = 0;
  ebur128_loudness_global(state, &lufs);
  ebur128_destroy(&state);
  return lufs;
}

// This is the highest stored value, not the true peak between samples.
float peak_of(const std::vector<float>& values) {
  float peak = 0;
  for (float value : values) peak = std::max(peak, std::fabs(value));
  return peak;
}

// 997 is prime and doesn't divide 48000, so within a second the samples keep landing on new points
// of the wave and come very close to its crest.
std::vector<std::int16_t> tone(double amplitude, double seconds = 2.0, int channels = 1) {
  return testing::tone_values(997.0, seconds, 48000, channels, amplitude);
}

TEST(SoundLevel, WithoutTheSoundFieldsEveryGainIsExactlyOne) {
  const Bank bank(
      {{"a", tone(0.5)}, {"b", tone(0.01)}, {"silence", std::vector<std::int16_t>(4800)}},
      std::nullopt, std::nullopt);
  for (const float gain : (*bank).gains()) EXPECT_EQ(gain, 1.0f);
  for (const auto& sample : (*bank).samples()) EXPECT_FALSE(sample->loudness.has_value());
  const auto source = tone(0.5);
  const auto out = bank.mixed(0);
  // The mono source is compared with the left channel, at 2 * frame. Dividing a 16-bit value by
  // 32768 is exact in a float, so strict equality can be asked for.
  for (std::size_t frame = 0; frame < source.size(); ++frame) {
    ASSERT_EQ(out[2 * frame], source[frame] / 32768.0f) << frame;
  }
}

TEST(SoundLevel, AMinus6DbBankPlaysAtHalfAmplitude) {
  const Bank bank({{"a", tone(0.8)}}, -6.0, std::nullopt);
  // -6 dB is a factor of 10^(-6/20) = 0.501, so the peak is about 0.401, inside the 1 % allowed
  // around 0.4.
  EXPECT_NEAR(peak_of(bank.mixed(0)), 0.8f * 0.5f, 0.8f * 0.5f * 0.01f);
}

TEST(SoundLevel, TheSamplersVolumeAddsToTheBanks) {
  const Bank bank({{"a", tone(0.8)}}, -3.0, std::nullopt,
                  {.volume = -3.0, .loudness = std::nullopt});
  // Decibels add where factors multiply: -3 and -3 make -6 dB, a gain of about 0.501.
  EXPECT_NEAR((*bank).gains()[0], std::pow(10.0, -6.0 / 20.0), 1e-6);
}

// The gain is (velocity / 127) squared: 64 gives about 0.254, which is -11.9 dB. A default config
// has no velocity set and stays at 1.
TEST(SoundLevel, AVelocityBankFollowsTheSquareLawAndOtherBanksIgnoreTheVelocity) {
  BankConfig velocity_bank;
  velocity_bank.velocity = true;
  const struct {
    unsigned velocity;
    double db;  // 40 · log10(velocity / 127)
  } cases[] = {{127, 0.0}, {64, -11.905}, {32, -23.946}, {1, -84.152}};
  for (const auto& c : cases) {
    EXPECT_NEAR(20.0 * std::log10(velocity_gain(velocity_bank, c.velocity)), c.db, 0.001)
        << c.velocity;
    EXPECT_EQ(velocity_gain(BankConfig{}, c.velocity), 1.0f) << c.velocity;
  }
  // The square law would give 0 here, which is silence; velocity 0 is instead played at full gain.
  EXPECT_EQ(velocity_gain(velocity_bank, 0), 1.0f) << "a play from no note";
}

TEST(SoundLevel, AChoiceAtAGainFactorPlaysAtTheEntrysGainTimesIt) {
  const Bank bank({{"a", tone(0.8)}}, -6.0, std::nullopt);
  const auto play = (*bank).choose(std::nullopt, 0.25f);
  ASSERT_TRUE(play);
  // The factor multiplies the entry's own gain: about 0.501 * 0.25 = 0.125.
  EXPECT_EQ(play->gain, (*bank).gains()[0] * 0.25f);
  EXPECT_EQ(play->ready, nullptr);
}

TEST(SoundLevel, SamplesEighteenLuApartComeOutWithinOneLuOfEachOther) {
  // 0.5 and 0.063 apart by 18 dB; a target between, and one below both.
  const std::vector<Source> sources = {{"loud", tone(0.5)}, {"quiet", tone(0.5 / 7.943)}};
  // Without a target both play at gain 1, so this confirms that the sources themselves differ by
  // 20 * log10(7.943) = 18 dB.
  ASSERT_NEAR(integrated_lufs(Bank(sources, std::nullopt, std::nullopt).mixed(0)) -
                  integrated_lufs(Bank(sources, std::nullopt, std::nullopt).mixed(1)),
              18.0, 0.2);
  // At -16 the loud one is turned down and the quiet one raised; at -30 both are turned down.
  for (const double target : {-16.0, -30.0}) {
    const Bank bank(sources, std::nullopt, target);
    const double loud = integrated_lufs(bank.mixed(0));
    const double quiet = integrated_lufs(bank.mixed(1));
    EXPECT_NEAR(loud, quiet, 1.0) << target;
    EXPECT_NEAR(loud, target, 1.0) << target;
  }
}

TEST(SoundLevel, TheSamplersLoudnessServesBanksWithoutTheirOwn) {
  const std::vector<Source> sources = {{"a", tone(0.05)}};
  const Bank bank(sources, std::nullopt, std::nullopt, {.volume = std::nullopt, .loudness = -20.0});
  EXPECT_NEAR(integrated_lufs(bank.mixed(0)), -20.0, 1.0);
}

TEST(SoundLevel, AQuietSampleIsRaisedOnlyAsFarAsItsTruePeakAllows) {
  // A click: loud peaks, little loudness. At -5 LUFS it would need far more than full scale.
  const Bank bank({{"click", testing::click_values(1.0, 48000, 1)}}, std::nullopt, -5.0);
  const auto out = bank.mixed(0);
  EXPECT_LE(peak_of(out), 1.0f);
  // The gain may stop short of the target, but it must not drop below 1 for a sample that is too
  // quiet.
  EXPECT_GE((*bank).gains()[0], 1.0f);
  ASSERT_TRUE((*bank).samples()[0]->loudness);
  ASSERT_TRUE((*bank).samples()[0]->loudness->true_peak);
  // The gain times the measured true peak stays at full scale or below; 1e-6 allows for float
  // rounding.
  EXPECT_LE((*bank).gains()[0] * *(*bank).samples()[0]->loudness->true_peak, 1.0 + 1e-6);
}

// Silence has a loudness of minus infinity, and matching it to a target would ask for an infinite
// gain. Such entries carry no loudness at all and keep a gain of exactly 1.
TEST(SoundLevel, SilenceAndOneFrameStayAsTheyAreWithAFiniteGain) {
  const Bank bank({{"silence", std::vector<std::int16_t>(48000)},
                   {"one frame", {12000}},
                   {"short silence", std::vector<std::int16_t>(100)}},
                  std::nullopt, -16.0);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*bank).gains()[i], 1.0f) << i;
    EXPECT_FALSE((*bank).samples()[i]->loudness.has_value()) << i;
  }
  EXPECT_EQ(peak_of(bank.mixed(0)), 0.0f);
}

TEST(SoundLevel, AShortSampleIsMatchedOverItsWholeLength) {
  // 200 ms: shorter than one gating block of 400 ms.
  const std::vector<Source> sources = {{"short loud", tone(0.5, 0.2)},
                                       {"short quiet", tone(0.05, 0.2)}};
  const Bank bank(sources, std::nullopt, -30.0);
  // The gains are compared directly because integrated_lufs has no full block to measure in 200
  // ms. The amplitudes differ tenfold, so the gains must too: 20 dB.
  EXPECT_NEAR(20.0 * std::log10((*bank).gains()[1] / (*bank).gains()[0]), 20.0, 0.5);
}

}  // namespace
}  // namespace tolva
