// Loudness measured beside loading: every queued sample is measured when loading finishes, and
// loading that ends early (a quit, a failed file) does not wait for what is still queued.

#include "sound_bank/background_loudness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include "sample_files.hpp"
#include "sound_bank/loudness.hpp"
#include "sound_bank/sample_table.hpp"
#include "temp_dir.hpp"

namespace tolva {
namespace {

using Clock = std::chrono::steady_clock;

// A stereo tone at about -9 LUFS; at a target of -23 LUFS it is lowered, so only its loudness is
// measured, not its true peak.
std::shared_ptr<const DecodedAudio> tone(double seconds) {
  return std::make_shared<const DecodedAudio>(
      DecodedAudio{testing::tone_values(440.0, seconds, 48000, 2), 2, 48000, {}});
}

constexpr double kTarget = -23.0;

TEST(BackgroundLoudness, MeasuresEveryQueuedSampleAndReturnsThemInTheirOrder) {
  const auto audio = tone(1.0);
  const auto alone = audio::measure_loudness(*audio, kTarget);
  ASSERT_TRUE(alone);
  BackgroundLoudness measuring;
  for (std::size_t id = 0; id < 3; ++id) measuring.measure(id, audio, kTarget);
  const auto results = measuring.finish();
  ASSERT_EQ(results.size(), 3u);
  for (std::size_t id = 0; id < 3; ++id) {
    EXPECT_EQ(results[id].first, id);
    ASSERT_TRUE(results[id].second);
    EXPECT_EQ(results[id].second->integrated_lufs, alone->integrated_lufs);
  }
}

TEST(BackgroundLoudness, AMeasurementEndsAtItsNextPieceOnceStopSaysSo) {
  const auto audio = tone(30.0);  // some twenty pieces
  int asked = 0;
  const auto loudness = audio::measure_loudness(*audio, kTarget, [&] { return ++asked == 3; });
  EXPECT_FALSE(loudness);
  EXPECT_EQ(asked, 3) << "the measurement went on after stop said so";
}

TEST(BackgroundLoudness, DroppedUnfinishedItAbandonsWhatIsQueuedInsteadOfWaitingForIt) {
  const auto audio = tone(30.0);
  const auto started = Clock::now();
  ASSERT_TRUE(audio::measure_loudness(*audio, kTarget));
  const auto one = Clock::now() - started;
  constexpr int kQueued = 40;
  std::optional<BackgroundLoudness> measuring;
  measuring.emplace();
  for (std::size_t id = 0; id < kQueued; ++id) measuring->measure(id, audio, kTarget);
  const auto dropped = Clock::now();
  measuring.reset();
  const auto dropping = Clock::now() - dropped;
  // Waiting for them would take some forty measurements; abandoning them, a piece of one.
  EXPECT_LT(dropping, one * 10) << "dropping took as long as measuring "
                                << std::chrono::duration<double>(dropping) / one << " samples";
}

TEST(BackgroundLoudness, LoadingStoppedWithALoudnessTargetKeepsWhatLoadedUnmeasured) {
  testing::TempDir dir;
  const auto first = dir.path() / "first.wav";
  const auto second = dir.path() / "second.wav";
  ASSERT_TRUE(testing::write_tone(first, testing::SampleFormat::Wav, 440.0, 2.0, 48000, 2));
  ASSERT_TRUE(testing::write_tone(second, testing::SampleFormat::Wav, 440.0, 2.0, 48000, 2));
  BankConfig bank;
  bank.title = "b";
  bank.loudness = kTarget;
  bank.samples = {{"first.wav", first}};
  // How often loading the first file alone asks; the next question is the one before the second.
  int asked = 0;
  const LoadStop count = [&] {
    ++asked;
    return false;
  };
  const auto alone = load_samples({bank}, std::nullopt, count);
  ASSERT_TRUE(alone) << alone.error().display();
  ASSERT_TRUE(alone->find(first)->loudness) << "measured when loading is not stopped";
  const int asked_for_first = asked;

  bank.samples.push_back({"second.wav", second});
  asked = 0;
  const LoadStop before_second = [&] { return ++asked > asked_for_first; };
  const auto table = load_samples({bank}, std::nullopt, before_second);
  ASSERT_TRUE(table) << table.error().display();
  EXPECT_EQ(table->size(), 1u);
  ASSERT_TRUE(table->find(first));
  EXPECT_FALSE(table->find(first)->loudness);
  EXPECT_FALSE(table->find(second));
}

}  // namespace
}  // namespace tolva
