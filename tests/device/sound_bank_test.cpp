// Banks: building them from the sample table, and the random choice.

#include "sound_bank/sound_bank.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <map>

#include "sample_files.hpp"
#include "temp_dir.hpp"

namespace tolva {
namespace {

using testing::SampleFormat;
using testing::TempDir;

// Writes three short tones to disk for each test, loads them into a table by way of a bank
// configuration, and builds a SoundBank from that configuration and table. The tests then compare
// the bank's handles with the table's, count which files its random draws return, and check the
// gain and the prepared sound that a draw carries.
class SoundBankTest : public ::testing::Test {
 protected:
  static constexpr std::size_t kToneFrames = 400;  // each tone SetUp writes: 0.05 s at 8000 Hz

  // The three tones differ only in file name, so the tests tell samples apart by path. A failed
  // ASSERT here makes GoogleTest skip the test body.
  void SetUp() override {
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
      const auto path = dir_.path() / name;
      ASSERT_TRUE(testing::write_tone(path, SampleFormat::Wav, 440.0, 0.05, 8000, 1));
    }
  }

  std::filesystem::path path(const char* name) const { return dir_.path() / name; }

  // Keeps the order and repeats of `names`, and does not check that the files exist.
  BankConfig bank(std::string title, const std::vector<const char*>& names) const {
    BankConfig config;
    config.title = std::move(title);
    for (const char* name : names) config.samples.push_back({name, path(name)});
    return config;
  }

  // The table is a local that is gone on return, so callers that draw from the bank rely on its
  // handles alone to keep the samples alive.
  SoundBank built(const BankConfig& config) {
    auto table = load_samples({config});
    EXPECT_TRUE(table);
    auto sound_bank = SoundBank::from_config(config, *table);
    EXPECT_TRUE(sound_bank);
    return std::move(*sound_bank);
  }

  TempDir dir_;
};

TEST_F(SoundBankTest, HoldsOneHandlePerEntryInOrder) {
  const auto config = bank("Drums", {"a.wav", "b.wav", "a.wav"});
  auto table = load_samples({config});
  ASSERT_TRUE(table);
  auto sound_bank = SoundBank::from_config(config, *table);
  ASSERT_TRUE(sound_bank);
  EXPECT_EQ(sound_bank->config(), config);
  ASSERT_EQ(sound_bank->samples().size(), 3u);
  EXPECT_EQ(sound_bank->samples()[0], table->find(path("a.wav")));
  EXPECT_EQ(sound_bank->samples()[1], table->find(path("b.wav")));
  EXPECT_EQ(sound_bank->samples()[2], sound_bank->samples()[0]);
}

// The table is loaded from bank one, which lacks b.wav. Building bank two must fail even though
// that file exists on disk.
TEST_F(SoundBankTest, MissingFromTheTableIsSampleNotFound) {
  auto table = load_samples({bank("one", {"a.wav"})});
  ASSERT_TRUE(table);
  auto sound_bank = SoundBank::from_config(bank("two", {"a.wav", "b.wav"}), *table);
  ASSERT_FALSE(sound_bank);
  EXPECT_EQ(sound_bank.error().debug(), "SampleNotFoundError");
  EXPECT_EQ(sound_bank.error().display(), "The sample table holds no sample for this path");
}

// With 60000 draws a share is within 0.015 of its probability unless something is wrong: that
// is more than 7 standard deviations, a chance below 1e-12 of failing by bad luck.
constexpr int kDraws = 60000;
constexpr double kTolerance = 0.015;

// The weight belongs to the entry, not the file: a.wav listed twice among three entries is
// expected in 2/3 of the draws, about 40000 of 60000.
TEST_F(SoundBankTest, ChoosesEveryEntryAlike) {
  const struct {
    std::vector<const char*> entries;
    std::map<std::string, double> expected;
  } cases[] = {
      {{"a.wav", "a.wav", "b.wav"}, {{"a.wav", 2.0 / 3.0}, {"b.wav", 1.0 / 3.0}}},
      {{"a.wav", "b.wav", "c.wav"},
       {{"a.wav", 1.0 / 3.0}, {"b.wav", 1.0 / 3.0}, {"c.wav", 1.0 / 3.0}}},
      {{"c.wav"}, {{"c.wav", 1.0}}},
  };
  for (const auto& c : cases) {
    const SoundBank sound_bank = built(bank("bank", c.entries));
    std::map<std::string, int> counts;
    for (int draw = 0; draw < kDraws; ++draw) {
      ++counts[sound_bank.choose()->sample->path.filename().string()];
    }
    for (const auto& [name, probability] : c.expected) {
      EXPECT_NEAR(counts[name] / static_cast<double>(kDraws), probability, kTolerance) << name;
    }
    // Catches a drawn file that is not in `expected`, which the loop above would not look at.
    EXPECT_EQ(counts.size(), c.expected.size());
  }
}

TEST_F(SoundBankTest, EmptyBankChoosesNothing) {
  EXPECT_EQ(built(bank("silent", {})).choose(), std::nullopt);
}

TEST_F(SoundBankTest, AChoiceCarriesItsGainAndTheSoundMadeReadyForItsFormatOnly) {
  auto config = bank("Bell", {"b.wav"});
  // In decibels: 10^(-6/20) is about 0.5012, the gain expected below.
  config.volume = -6.0;
  SoundBank sound_bank = built(config);
  constexpr std::array kMono{audio::Speaker::Mono};
  constexpr std::array kStereo{audio::Speaker::FrontLeft, audio::Speaker::FrontRight};
  const audio::DeviceFormat format(8000, kMono);
  const audio::DeviceFormat other(48000, kStereo);
  EXPECT_EQ(sound_bank.choose(format)->ready, nullptr) << "ready before prepare_for";
  sound_bank.prepare_for(format);
  const auto chosen = sound_bank.choose(format);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->sample->path, path("b.wav"));
  EXPECT_NEAR(chosen->gain, 0.5012, 0.0001);
  // Two separate checks: the pointer is set once the format is prepared, and the result it points
  // to must itself hold a sound.
  ASSERT_NE(chosen->ready, nullptr);
  ASSERT_TRUE(*chosen->ready);
  // Preparing 8000 Hz mono must not serve 48000 Hz stereo, nor a draw that names no format.
  EXPECT_EQ(sound_bank.choose(other)->ready, nullptr);
  EXPECT_EQ(sound_bank.choose()->ready, nullptr);
}

}  // namespace
}  // namespace tolva
