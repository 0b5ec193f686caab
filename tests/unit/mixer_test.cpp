// The mixer without a device: each test sets the format and calls render() as the audio
// callback would, or drives a cursor alone. Values come out exactly: a 16-bit value v is
// v / 32768.

#include "audio/mixer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "sample_files.hpp"

namespace tolva::audio {
namespace {

constexpr DeviceFormat kMono{.sample_rate = 48000, .channels = 1};
constexpr DeviceFormat kStereo{.sample_rate = 48000, .channels = 2};

std::shared_ptr<const DecodedAudio> audio_of(std::vector<std::int16_t> values, int rate,
                                             int channels) {
  return std::make_shared<const DecodedAudio>(DecodedAudio{
      std::move(values), static_cast<std::uint16_t>(channels), static_cast<std::uint32_t>(rate)});
}

std::vector<float> floats(const std::vector<std::int16_t>& values) {
  std::vector<float> out;
  for (auto value : values) out.push_back(value / 32768.0f);
  return out;
}

// `frames` frames of the mix, as the callback gets them: whatever the buffer held is replaced.
std::vector<float> render(Mixer& mixer, std::size_t frames) {
  std::vector<float> out(frames * mixer.device().channels, 0.25f);
  mixer.render(out.data(), frames);
  return out;
}

std::unique_ptr<Cursor> cursor_over(std::shared_ptr<const DecodedAudio> audio,
                                    DeviceFormat device) {
  auto cursor = Cursor::create(std::move(audio), device);
  if (!cursor) {
    ADD_FAILURE() << cursor.error().display();
    return nullptr;
  }
  return std::move(*cursor);
}

// A new voice of `mixer` that plays `audio`.
std::shared_ptr<Voice> play(Mixer& mixer, std::shared_ptr<const DecodedAudio> audio) {
  auto voice = mixer.add_voice();
  EXPECT_NE(voice, nullptr);
  if (voice) {
    EXPECT_TRUE(voice->append(cursor_over(std::move(audio), mixer.device())));
  }
  return voice;
}

// Everything a cursor gives when asked for `block` frames at a time, and how many frames that
// was in all.
std::pair<std::vector<float>, std::size_t> drain(Cursor& cursor, DeviceFormat device,
                                                 std::size_t block) {
  std::vector<float> out;
  std::size_t total = 0;
  for (int guard = 0; !cursor.finished() && guard < 1'000'000; ++guard) {
    out.resize((total + block) * device.channels, 0.0f);
    total += cursor.mix_into(out.data() + total * device.channels, block);
  }
  out.resize(total * device.channels);
  return {out, total};
}

TEST(Mixer, AVoicePlaysFromItsFirstValueAcrossBlocks) {
  Mixer mixer;
  mixer.set_device(kMono);
  const std::vector<std::int16_t> values = {1000, -2000, 3000, -4000, 5000, -6000, 7000};
  const auto voice = play(mixer, audio_of(values, 48000, 1));
  std::vector<float> played;
  for (std::size_t frames : {2, 1, 3, 4}) {
    const auto block = render(mixer, frames);
    played.insert(played.end(), block.begin(), block.end());
  }
  auto expected = floats(values);
  expected.resize(10, 0.0f);  // silence once the sample has ended
  EXPECT_EQ(played, expected);
}

TEST(Mixer, WithoutVoicesEveryBlockIsSilent) {
  Mixer mixer;
  mixer.set_device(kStereo);
  EXPECT_EQ(render(mixer, 5), std::vector<float>(10, 0.0f));
}

TEST(Mixer, AReleasedVoiceIsSilentFromTheNextBlock) {
  Mixer mixer;
  mixer.set_device(kMono);
  const std::vector<std::int16_t> values = {100, 200, 300, 400, 500, 600, 700, 800};
  const auto voice = play(mixer, audio_of(values, 48000, 1));
  EXPECT_EQ(render(mixer, 3), floats({100, 200, 300}));
  voice->release();
  EXPECT_EQ(render(mixer, 3), std::vector<float>(3, 0.0f));
  EXPECT_EQ(render(mixer, 3), std::vector<float>(3, 0.0f));
}

// As the sound worker cuts: the next voice is queued, then the current one released.
TEST(Mixer, AfterACutTheNextVoiceStartsAtItsFirstValue) {
  Mixer mixer;
  mixer.set_device(kMono);
  const auto first = play(mixer, audio_of({100, 200, 300, 400, 500, 600, 700, 800}, 48000, 1));
  EXPECT_EQ(render(mixer, 3), floats({100, 200, 300}));
  const auto second = play(mixer, audio_of({-1000, -2000, -3000}, 48000, 1));
  first->release();
  EXPECT_EQ(render(mixer, 4), floats({-1000, -2000, -3000, 0}));
}

TEST(Mixer, AVoicePlaysItsCursorsOneAfterTheOther) {
  Mixer mixer;
  mixer.set_device(kMono);
  const auto voice = play(mixer, audio_of({1, 2, 3}, 48000, 1));
  ASSERT_TRUE(voice->append(cursor_over(audio_of({4, 5}, 48000, 1), kMono)));
  EXPECT_EQ(render(mixer, 4), floats({1, 2, 3, 4}));
  EXPECT_EQ(render(mixer, 2), floats({5, 0}));
}

TEST(Mixer, AVoiceHoldsAFixedNumberOfCursors) {
  Mixer mixer;
  mixer.set_device(kMono);
  const auto voice = mixer.add_voice();
  ASSERT_NE(voice, nullptr);
  for (std::size_t i = 0; i < kCursorsPerVoice; ++i) {
    EXPECT_TRUE(voice->append(cursor_over(audio_of({1}, 48000, 1), kMono))) << i;
  }
  EXPECT_FALSE(voice->append(cursor_over(audio_of({1}, 48000, 1), kMono)));
}

TEST(Mixer, MapsTheSampleChannelsOntoTheDevice) {
  const struct {
    const char* name;
    int from;
    std::uint16_t to;
    std::vector<std::int16_t> values;
    std::vector<std::int16_t> expected;
  } cases[] = {
      {"mono reaches both channels alike", 1, 2, {100, -200}, {100, 100, -200, -200}},
      {"stereo becomes mono as the mean", 2, 1, {100, 300, -200, -600}, {200, -400}},
      {"the same count passes through", 2, 2, {100, -200, 300, -400}, {100, -200, 300, -400}},
      {"three onto two keep the first two", 3, 2, {1, 2, 3, 4, 5, 6}, {1, 2, 4, 5}},
      {"two onto four leave the others silent", 2, 4, {1, 2, 3, 4}, {1, 2, 0, 0, 3, 4, 0, 0}},
  };
  for (const auto& c : cases) {
    Mixer mixer;
    mixer.set_device({.sample_rate = 48000, .channels = c.to});
    const auto voice = play(mixer, audio_of(c.values, 48000, c.from));
    EXPECT_EQ(render(mixer, 2), floats(c.expected)) << c.name;
  }
}

TEST(Mixer, TheSumOfVoicesIsClampedToFullScale) {
  Mixer mixer;
  mixer.set_device(kMono);
  const auto one = play(mixer, audio_of({24576, -24576, 24576, 24576}, 48000, 1));
  const auto other = play(mixer, audio_of({24576, -24576, -8192, 8192}, 48000, 1));
  EXPECT_EQ(render(mixer, 4), (std::vector<float>{1.0f, -1.0f, 0.5f, 1.0f}));
}

TEST(Mixer, AnEmptySampleIsSilentAndFinishedAtOnce) {
  const struct {
    const char* name;
    int rate;
    int channels;
  } cases[] = {
      {"no frames", 48000, 1},
      {"no frames at another rate", 44100, 2},
      {"no channels", 48000, 0},
  };
  for (const auto& c : cases) {
    const auto audio = audio_of({}, c.rate, c.channels);
    const auto cursor = cursor_over(audio, kStereo);
    ASSERT_NE(cursor, nullptr) << c.name;
    EXPECT_TRUE(cursor->finished()) << c.name;
    std::vector<float> out(8, 0.5f);
    EXPECT_EQ(cursor->mix_into(out.data(), 4), 0u) << c.name;
    EXPECT_EQ(out, std::vector<float>(8, 0.5f)) << c.name;

    Mixer mixer;
    mixer.set_device(kStereo);
    const auto voice = play(mixer, audio);
    EXPECT_EQ(render(mixer, 4), std::vector<float>(8, 0.0f)) << c.name;
  }
}

TEST(Cursor, AddsToWhatTheBufferHolds) {
  const auto cursor = cursor_over(audio_of({1000, -1000, 2000}, 48000, 1), kMono);
  ASSERT_NE(cursor, nullptr);
  std::vector<float> out = {0.5f, 0.5f};
  EXPECT_EQ(cursor->mix_into(out.data(), 2), 2u);
  EXPECT_EQ(out, (std::vector<float>{0.5f + 1000 / 32768.0f, 0.5f - 1000 / 32768.0f}));
  EXPECT_FALSE(cursor->finished());
  std::vector<float> rest = {0.0f, 0.0f};
  EXPECT_EQ(cursor->mix_into(rest.data(), 2), 1u) << "fewer than asked: the end";
  EXPECT_TRUE(cursor->finished());
  EXPECT_EQ(rest, (std::vector<float>{2000 / 32768.0f, 0.0f}));
}

// 44.1 kHz onto 48 kHz: however small the blocks the callback asks for, the converted sound is
// the same, and as long as the sample's duration asks.
TEST(Cursor, ResamplesAlikeWhateverTheBlocks) {
  const struct {
    const char* name;
    int channels;
    DeviceFormat device;
  } cases[] = {
      {"mono", 1, kMono},
      {"stereo", 2, kStereo},
      {"mono onto stereo", 1, kStereo},
  };
  constexpr std::size_t kSourceFrames = 4410;  // 0.1 s: 4800 frames at 48 kHz
  for (const auto& c : cases) {
    const auto audio =
        audio_of(testing::tone_values(440.0, 0.1, 44100, c.channels, 0.5), 44100, c.channels);
    ASSERT_EQ(audio->frames(), kSourceFrames);
    const auto whole_cursor = cursor_over(audio, c.device);
    ASSERT_NE(whole_cursor, nullptr);
    const auto [whole, whole_frames] = drain(*whole_cursor, c.device, 10'000);
    EXPECT_NEAR(static_cast<double>(whole_frames), 4800.0, 2.0) << c.name;
    EXPECT_GT(*std::max_element(whole.begin(), whole.end()), 0.45f) << c.name << ": the tone";

    for (std::size_t block : {1, 7, 64, 511, 512, 513, 1000}) {
      const auto cursor = cursor_over(audio, c.device);
      ASSERT_NE(cursor, nullptr);
      const auto [pieces, frames] = drain(*cursor, c.device, block);
      EXPECT_EQ(frames, whole_frames) << c.name << ", blocks of " << block;
      EXPECT_EQ(pieces, whole) << c.name << ", blocks of " << block;
    }
  }
}

TEST(Mixer, ResamplesAcrossManySmallBlocks) {
  const auto audio = audio_of(testing::tone_values(440.0, 0.1, 44100, 1, 0.5), 44100, 1);
  Mixer whole_mixer;
  whole_mixer.set_device(kMono);
  const auto whole_voice = play(whole_mixer, audio);
  const auto whole = render(whole_mixer, 6000);

  Mixer mixer;
  mixer.set_device(kMono);
  const auto voice = play(mixer, audio);
  std::vector<float> pieces;
  while (pieces.size() < whole.size()) {
    const auto block = render(mixer, std::min<std::size_t>(37, whole.size() - pieces.size()));
    pieces.insert(pieces.end(), block.begin(), block.end());
  }
  EXPECT_EQ(pieces, whole);
}

TEST(Mixer, AReleasedVoiceIsFreedOnceTheCallbackHasHandedItBack) {
  Mixer mixer;
  mixer.set_device(kMono);
  auto voice = play(mixer, audio_of({1, 2, 3}, 48000, 1));
  const std::weak_ptr<Voice> watched = voice;
  (void)render(mixer, 2);
  voice->release();
  voice.reset();
  mixer.collect_retired();
  EXPECT_EQ(mixer.voices_in_memory(), 1u) << "still attached to the callback";
  EXPECT_FALSE(watched.expired());
  (void)render(mixer, 2);
  mixer.collect_retired();
  EXPECT_EQ(mixer.voices_in_memory(), 0u);
  EXPECT_TRUE(watched.expired());
}

TEST(Mixer, FreesEveryVoiceWhenItGoesWhereverTheVoiceIs) {
  std::vector<std::weak_ptr<Voice>> watched;
  {
    Mixer mixer;
    mixer.set_device(kMono);
    const auto released = play(mixer, audio_of({1}, 48000, 1));
    watched.push_back(released);
    watched.push_back(play(mixer, audio_of({1, 2, 3}, 48000, 1)));
    released->release();
    (void)render(mixer, 1);  // attaches the playing voice, hands the released one back
    EXPECT_EQ(mixer.voices_in_memory(), 2u) << "nothing collected";
  }
  {
    Mixer mixer;
    mixer.set_device(kMono);
    watched.push_back(play(mixer, audio_of({1}, 48000, 1)));  // never attached
  }
  for (const auto& voice : watched) EXPECT_TRUE(voice.expired());
}

TEST(Mixer, RefusesAVoiceWhenEveryOneIsInUseUntilOneIsHandedBack) {
  Mixer mixer;
  mixer.set_device(kMono);
  std::vector<std::shared_ptr<Voice>> voices;
  for (std::size_t i = 0; i < kMaxVoices; ++i) {
    voices.push_back(mixer.add_voice());
    ASSERT_NE(voices.back(), nullptr) << i;
  }
  EXPECT_EQ(mixer.add_voice(), nullptr);
  voices.front()->release();
  EXPECT_EQ(mixer.add_voice(), nullptr) << "the callback still holds it";
  (void)render(mixer, 1);
  EXPECT_NE(mixer.add_voice(), nullptr);
}

}  // namespace
}  // namespace tolva::audio
