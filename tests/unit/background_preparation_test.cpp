// Samples prepared on a thread of their own while the sound worker serves plays.

#include "sound_bank/background_preparation.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tolva {
namespace {

constexpr audio::DeviceFormat kStereo48k{48000,
                                         {audio::Speaker::FrontLeft, audio::Speaker::FrontRight}};

// Gives a mono sample of one constant value lasting `frames` / `rate` seconds: 44100 frames at
// 44100 Hz last one second. Its rate against the 48000 Hz output decides whether preparing has to
// resample.
SampleHandle sample_of(std::size_t frames, std::uint32_t rate) {
  auto audio = std::make_shared<const DecodedAudio>(
      DecodedAudio{std::vector<std::int16_t>(frames, 1000), 1, rate, {}});
  return std::make_shared<const Sample>(
      Sample{.path = "s.wav", .audio = std::move(audio), .loudness = {}});
}

TEST(BackgroundPreparation, GivesBackEverySampleHandedOverPreparedUnderItsKey) {
  BackgroundPreparation preparation(kStereo48k);
  const auto at_44k = sample_of(44100, 44100), at_48k = sample_of(48000, 48000);
  preparation.prepare("a", at_44k);
  preparation.prepare("b", at_48k);
  std::vector<std::string> keys;
  // The loop ends when wait() gives nothing, which must happen once both samples have come back; a
  // wait() that blocked with nothing outstanding would hang here.
  while (auto result = preparation.wait()) {
    keys.push_back(result->key);
    EXPECT_EQ(result->after->audio->sample_rate, 48000u) << result->key;
    EXPECT_EQ(result->report.samples, 1u);
    if (result->key == "a") {
      EXPECT_EQ(result->before, at_44k);
      EXPECT_NE(result->after->audio.get(), at_44k->audio.get()) << "resampled";
    } else {
      // Compares pointers: the same decoded audio must be shared, not an equal copy.
      EXPECT_EQ(result->after->audio.get(), at_48k->audio.get()) << "fits: not copied";
    }
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(preparation.take()) << "nothing more to take";
}

TEST(BackgroundPreparation, TakeNeverWaits) {
  BackgroundPreparation preparation(kStereo48k);
  EXPECT_FALSE(preparation.take());
  preparation.prepare("a", sample_of(48000 * 20, 44100));  // twenty seconds to resample
  (void)preparation.take();                                // whatever it gives, it returns at once
  EXPECT_TRUE(preparation.wait().has_value());
}

// Ending with samples still queued (the worker ends during a preparation) abandons them.
TEST(BackgroundPreparation, EndsWithoutPreparingWhatIsStillQueued) {
  // Watches the last queued sample without owning it, so it expires once the queue and its thread
  // have let go.
  std::weak_ptr<const Sample> last;
  {
    BackgroundPreparation preparation(kStereo48k);
    for (int i = 0; i < 50; ++i) {
      auto sample = sample_of(44100 * 5, 44100);
      // Must come before the move below, which leaves `sample` empty: a weak pointer taken from
      // that would be expired from the start.
      last = sample;
      preparation.prepare(std::to_string(i), std::move(sample));
    }
  }
  EXPECT_TRUE(last.expired()) << "released with the queue";
}

}  // namespace
}  // namespace tolva
