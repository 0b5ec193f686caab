// The sinks the sound worker keeps, on a real output (SDL's disk driver).

#include "sound_thread/sounding_sinks.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "disk_audio.hpp"
#include "process.hpp"

namespace tolva {
namespace {

using namespace std::chrono_literals;

// A sink of `output` that sounds for a tenth of a second, or, with `loop`, until released.
AudioSink sounding_sink(AudioOutput& output, bool loop = false) {
  auto sink = output.create_sink();
  EXPECT_TRUE(sink);
  sink->set_envelope({.loop = loop});
  auto audio = std::make_shared<DecodedAudio>();
  audio->values.assign(4800, 1000);
  audio->channels = 1;
  audio->sample_rate = 48000;
  EXPECT_TRUE(sink->append(std::move(audio)));
  return std::move(*sink);
}

TEST(SoundingSinks, KeepsAtMostItsBoundUnderTheCurrentOneAndReleasesTheOldestBeyondIt) {
  testing::DiskAudio disk(48000, 1);
  auto output = AudioOutput::open();
  ASSERT_TRUE(output) << output.error().display();
  SoundingSinks sinks;
  for (std::size_t i = 0; i < SoundingSinks::kMaxLayered + 10; ++i) {
    auto sink = output->create_sink();
    ASSERT_TRUE(sink);
    sinks.play(std::move(*sink), {}, true);
    EXPECT_EQ(sinks.size(), std::min(i + 1, SoundingSinks::kMaxLayered + 1));
  }
  // The nine oldest were released: the audio thread hands their voices back.
  EXPECT_TRUE(testing::poll_until([&] {
    output->collect_released();
    return output->voices_in_memory() == SoundingSinks::kMaxLayered + 1;
  }));
  sinks.clear();
  EXPECT_EQ(sinks.size(), 0u);
  EXPECT_TRUE(testing::poll_until([&] {
    output->collect_released();
    return output->voices_in_memory() == 0;
  }));
}

TEST(SoundingSinks, APlayThatIsNotLayeredReleasesEveryOtherSink) {
  testing::DiskAudio disk(48000, 1);
  auto output = AudioOutput::open();
  ASSERT_TRUE(output) << output.error().display();
  SoundingSinks sinks;
  sinks.play(sounding_sink(*output, true), {.bank = 0}, false);
  sinks.play(sounding_sink(*output, true), {.bank = 1}, true);
  EXPECT_EQ(sinks.size(), 2u);
  sinks.play(sounding_sink(*output, true), {.bank = 2}, false);
  EXPECT_EQ(sinks.size(), 1u);
  EXPECT_FALSE(sinks.sounds(0));
  EXPECT_FALSE(sinks.sounds(1));
  EXPECT_TRUE(sinks.sounds(2));
}

TEST(SoundingSinks, ReleasingABankReleasesItsSinksWhereverTheyAreAndNoOther) {
  testing::DiskAudio disk(48000, 1);
  auto output = AudioOutput::open();
  ASSERT_TRUE(output) << output.error().display();
  SoundingSinks sinks;
  sinks.play(sounding_sink(*output, true), {.bank = 0}, true);
  sinks.play(sounding_sink(*output, true), {.bank = 1}, true);
  sinks.play(sounding_sink(*output, true), {.bank = 0}, true);
  EXPECT_TRUE(sinks.sounds(0));
  EXPECT_EQ(sinks.release_bank(0), 2u);
  EXPECT_FALSE(sinks.sounds(0));
  EXPECT_TRUE(sinks.sounds(1));
  EXPECT_EQ(sinks.size(), 1u);
  EXPECT_EQ(sinks.release_bank(0), 0u);
  EXPECT_EQ(sinks.release_bank(7), 0u);
}

BankConfig titled(std::string title, bool toggle = false) {
  BankConfig bank;
  bank.title = std::move(title);
  bank.toggle = toggle;
  return bank;
}

// Each bank of the set before finds itself in the new set when nothing of it changed: moved,
// or twice (each taken once); a bank with any field changed, or gone, finds nothing.
TEST(SoundingSinks, EachUnchangedBankIsFoundInTheNewSetOnce) {
  struct Case {
    const char* what;
    std::vector<BankConfig> before;
    std::vector<BankConfig> after;
    std::vector<std::optional<std::size_t>> found;
  };
  const std::vector<Case> cases = {
      {"the same",
       {titled("Rain", true), titled("Drums")},
       {titled("Rain", true), titled("Drums")},
       {0, 1}},
      {"a bank added before", {titled("Rain", true)}, {titled("Drums"), titled("Rain", true)}, {1}},
      {"a field changed", {titled("Rain", true)}, {titled("Rain", false)}, {std::nullopt}},
      {"gone", {titled("Rain", true), titled("Drums")}, {titled("Drums")}, {std::nullopt, 0}},
      {"twice", {titled("Hit"), titled("Hit")}, {titled("Hit")}, {0, std::nullopt}},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(unchanged_banks(each.before, each.after), each.found) << each.what;
  }
}

// After a new set: the sounds of an unchanged bank are found under its new index, so that a
// toggle or a release still ends them; those of a changed bank are no bank's.
TEST(SoundingSinks, SinksFollowTheirBankToItsIndexInTheNewSet) {
  testing::DiskAudio disk(48000, 1);
  auto output = AudioOutput::open();
  ASSERT_TRUE(output) << output.error().display();
  SoundingSinks sinks;
  sinks.play(sounding_sink(*output, true), {.bank = 0}, true);
  sinks.play(sounding_sink(*output, true), {.bank = 1}, true);
  sinks.follow_banks({2, std::nullopt});
  EXPECT_FALSE(sinks.sounds(0));
  EXPECT_FALSE(sinks.sounds(1));
  EXPECT_TRUE(sinks.sounds(2));
  EXPECT_EQ(sinks.release_bank(2), 1u);
  EXPECT_EQ(sinks.size(), 1u);
}

TEST(SoundingSinks, ASoundThatHasPlayedToItsEndNoLongerSounds) {
  testing::DiskAudio disk(48000, 1);
  auto output = AudioOutput::open();
  ASSERT_TRUE(output) << output.error().display();
  SoundingSinks sinks;
  sinks.play(sounding_sink(*output), {.bank = 0}, false);
  EXPECT_TRUE(sinks.sounds(0)) << "queued, not yet played";
  EXPECT_TRUE(testing::poll_until([&] { return !sinks.sounds(0); }));
  EXPECT_EQ(sinks.size(), 1u) << "kept until the worker lets it go";
}

// The last sound's end is what keeps the stream carrying sound: a loop until it is released,
// then the fade-out of its release.
TEST(SoundingSinks, TheLastSoundEndsWithTheLatestSoundOrFadeOut) {
  testing::DiskAudio disk(48000, 1);
  auto output = AudioOutput::open();
  ASSERT_TRUE(output) << output.error().display();
  SoundingSinks sinks;
  EXPECT_EQ(sinks.last_sound_ends(), SoundClock::time_point{});
  const auto now = SoundClock::now();
  sinks.play(sounding_sink(*output), {.bank = 0, .ends = now + 100ms}, false);
  EXPECT_EQ(sinks.last_sound_ends(), now + 100ms);
  sinks.play(sounding_sink(*output, true),
             {.bank = 1, .ends = SoundClock::time_point::max(), .fade_out = 10s}, true);
  EXPECT_EQ(sinks.last_sound_ends(), SoundClock::time_point::max()) << "a loop never ends";
  const auto released_at = SoundClock::now();
  sinks.release_bank(1);
  EXPECT_GE(sinks.last_sound_ends(), released_at + 10s) << "its fade-out";
  EXPECT_LE(sinks.last_sound_ends(), SoundClock::now() + 10s);
  sinks.play(sounding_sink(*output), {.bank = 0, .ends = now + 100ms}, false);
  EXPECT_GE(sinks.last_sound_ends(), released_at + 10s) << "still fading beside the new play";
}

}  // namespace
}  // namespace tolva
