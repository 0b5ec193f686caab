// The mixer without a device: each test sets the format and calls render() as the audio
// callback would, or drives a cursor alone. Values come out exactly: a 16-bit value v is
// v / 32768.

#include "mix/mixer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <numbers>
#include <vector>

#include "sample_files.hpp"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace tolva::audio {
namespace {

constexpr DeviceFormat kMono{48000, {Speaker::Mono}};
constexpr DeviceFormat kStereo{48000, {Speaker::FrontLeft, Speaker::FrontRight}};

// A device of `channels` channels that sound in the common order (SDL's for 1, 2 and 4).
DeviceFormat device_of(std::uint16_t channels) {
  return DeviceFormat(48000, standard_layout(channels));
}

std::shared_ptr<const DecodedAudio> audio_of(std::vector<std::int16_t> values, int rate,
                                             int channels) {
  return std::make_shared<const DecodedAudio>(DecodedAudio{std::move(values),
                                                           static_cast<std::uint16_t>(channels),
                                                           static_cast<std::uint32_t>(rate),
                                                           {}});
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

// `audio` made ready for `device`, as the sound worker makes its samples ready.
PreparedSound sound_for(std::shared_ptr<const DecodedAudio> audio, DeviceFormat device,
                        float gain = 1.0f) {
  auto sound = prepare_sound(std::move(audio), device, gain);
  if (!sound) {
    ADD_FAILURE() << sound.error().display();
    return {};
  }
  return std::move(*sound);
}

// A new voice of `mixer` that plays `audio`.
std::shared_ptr<Voice> play(Mixer& mixer, std::shared_ptr<const DecodedAudio> audio) {
  auto voice = mixer.add_voice();
  EXPECT_NE(voice, nullptr);
  if (voice) {
    EXPECT_TRUE(voice->append(sound_for(std::move(audio), mixer.device())));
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

// `frames` mono values of a sine starting at zero: its first value adds no step from silence.
std::vector<std::int16_t> sine_values(double frequency, std::size_t frames, double amplitude) {
  std::vector<std::int16_t> values;
  for (std::size_t frame = 0; frame < frames; ++frame) {
    const double phase = 2.0 * std::numbers::pi * frequency * static_cast<double>(frame) / 48000;
    values.push_back(static_cast<std::int16_t>(std::lround(amplitude * 32767.0 * std::sin(phase))));
  }
  return values;
}

// The largest step between neighbouring values, silence before the first included.
float largest_step(const std::vector<float>& values) {
  float largest = 0.0f, previous = 0.0f;
  for (float value : values) {
    largest = std::max(largest, std::fabs(value - previous));
    previous = value;
  }
  return largest;
}

// `frames` frames of the mix in blocks of at most `block` frames, one after the other.
std::vector<float> render_in_blocks(Mixer& mixer, std::size_t frames, std::size_t block) {
  std::vector<float> out;
  while (out.size() < frames * mixer.device().channels) {
    const auto piece =
        render(mixer, std::min(block, frames - out.size() / mixer.device().channels));
    out.insert(out.end(), piece.begin(), piece.end());
  }
  return out;
}

// What a mono voice playing `values` gives in the `frames` frames after it is released, having
// played `played` frames: how it fades when it sounds alone.
std::vector<float> fade_after(const std::vector<std::int16_t>& values, std::size_t played,
                              std::size_t frames) {
  Mixer mixer;
  mixer.set_device(kMono);
  const auto voice = play(mixer, audio_of(values, 48000, 1));
  (void)render(mixer, played);
  voice->release();
  return render(mixer, frames);
}

// 1 kHz at 48 kHz: a period of 48 frames, at its peak at frame 12 of each.
constexpr std::size_t kAtAPeak = 12 + 48 * 3;
const std::size_t kFade = release_fade_frames(48000);
const std::size_t kWholeBlock = 1000;

TEST(Mixer, TheReleaseFadeLastsAtMostThreeMilliseconds) {
  for (std::uint32_t rate : {8000u, 22050u, 44100u, 48000u, 96000u, 192000u}) {
    EXPECT_LE(release_fade_frames(rate) * 1000, 3u * rate) << rate;
    EXPECT_GE(release_fade_frames(rate) * 1000, 2u * rate) << rate;
  }
  EXPECT_EQ(kFade, 144u);
}

// The old voice alone, cut near its peak: it fades under its own level, then is exactly silent
// and handed back, however the callback's blocks fall.
TEST(Mixer, AReleasedVoiceFadesOutThenIsSilentAndHandedBack) {
  const auto tone = sine_values(1000.0, 48000, 0.99);
  const auto levels = floats(tone);
  const auto alone = fade_after(tone, kAtAPeak, kWholeBlock);
  for (std::size_t block : {std::size_t{1}, std::size_t{64}, kWholeBlock}) {
    Mixer mixer;
    mixer.set_device(kMono);
    const auto audio = audio_of(tone, 48000, 1);
    const std::weak_ptr<const DecodedAudio> watched = audio;
    auto voice = play(mixer, audio);
    const auto before = render(mixer, kAtAPeak);
    voice->release();
    voice.reset();
    auto after = render_in_blocks(mixer, kFade - 1, block);
    mixer.collect_retired();
    EXPECT_EQ(mixer.voices_in_memory(), 1u) << "blocks of " << block << ": still fading";
    const auto rest = render_in_blocks(mixer, kWholeBlock - (kFade - 1), block);
    after.insert(after.end(), rest.begin(), rest.end());
    mixer.collect_retired();
    EXPECT_EQ(mixer.voices_in_memory(), 0u) << "blocks of " << block;
    EXPECT_EQ(watched.use_count(), 1) << "blocks of " << block << ": the voice let go of it";

    EXPECT_EQ(after, alone) << "blocks of " << block << ": the same fade";
    EXPECT_NE(after[0], 0.0f) << "blocks of " << block << ": not cut at once";
    for (std::size_t i = 0; i < kFade; ++i) {
      ASSERT_LE(std::fabs(after[i]), std::fabs(levels[kAtAPeak + i])) << "blocks of " << block;
    }
    for (std::size_t i = kFade - 1; i < after.size(); ++i) {
      ASSERT_EQ(after[i], 0.0f) << "blocks of " << block << ", frame " << i << " after the cut";
    }
    auto whole = before;
    whole.insert(whole.end(), after.begin(), after.end());
    EXPECT_LE(largest_step(whole), largest_step(levels)) << "blocks of " << block;
  }
}

// As the sound worker cuts: the next voice is queued, then the tone released at its peak. The
// output steps no further than the two sounds themselves do.
TEST(Mixer, ACutAtTheTonesPeakStepsNoFurtherThanTheSoundsThemselves) {
  const auto tone = sine_values(1000.0, 48000, 0.99);
  const struct {
    const char* name;
    std::vector<std::int16_t> next;
  } cases[] = {
      {"into silence", std::vector<std::int16_t>(4800, 0)},
      // Low enough that the two stay within full scale: a sum beyond it is the limiter's.
      {"into a low tone", sine_values(100.0, 4800, 0.4)},
  };
  for (const auto& c : cases) {
    for (std::size_t block : {std::size_t{1}, std::size_t{64}, kWholeBlock}) {
      Mixer mixer;
      mixer.set_device(kMono);
      const auto first = play(mixer, audio_of(tone, 48000, 1));
      auto whole = render(mixer, kAtAPeak);
      const auto second = play(mixer, audio_of(c.next, 48000, 1));
      first->release();
      const auto after = render_in_blocks(mixer, kWholeBlock, block);
      whole.insert(whole.end(), after.begin(), after.end());
      EXPECT_LE(largest_step(whole), largest_step(floats(tone)) + largest_step(floats(c.next)))
          << c.name << ", blocks of " << block;
      // After the fade, the next voice alone, exactly.
      const auto next = floats(c.next);
      for (std::size_t i = kFade - 1; i < kWholeBlock; ++i) {
        ASSERT_EQ(after[i], next[i]) << c.name << ", blocks of " << block << ", frame " << i;
      }
    }
  }
}

TEST(Mixer, AVoiceReleasedBeforeItSoundedStaysSilentAndIsHandedBackAtOnce) {
  const auto tone = sine_values(1000.0, 4800, 0.99);
  const struct {
    const char* name;
    bool rendered_empty_first;
  } cases[] = {
      {"released before the callback saw it", false},
      {"released as its first sound was queued", true},
  };
  for (const auto& c : cases) {
    Mixer mixer;
    mixer.set_device(kMono);
    const auto voice = mixer.add_voice();
    ASSERT_NE(voice, nullptr);
    if (c.rendered_empty_first) {
      EXPECT_EQ(render(mixer, 3), std::vector<float>(3, 0.0f)) << c.name;
    }
    ASSERT_TRUE(voice->append(sound_for(audio_of(tone, 48000, 1), kMono)));
    voice->release();
    EXPECT_EQ(render(mixer, 3), std::vector<float>(3, 0.0f)) << c.name;
    mixer.collect_retired();
    EXPECT_EQ(mixer.voices_in_memory(), 0u) << c.name;
  }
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

TEST(Mixer, AReleasedVoiceFadesUnderItsLevelUntilItsSampleEnds) {
  Mixer mixer;
  mixer.set_device(kMono);
  const std::vector<std::int16_t> values = {100, 200, 300, 400, 500, 600, 700, 800};
  const auto voice = play(mixer, audio_of(values, 48000, 1));
  EXPECT_EQ(render(mixer, 3), floats({100, 200, 300}));
  voice->release();
  const auto fading = render_in_blocks(mixer, 6, 3);
  const auto levels = floats({400, 500, 600, 700, 800});
  for (std::size_t i = 0; i < levels.size(); ++i) {
    EXPECT_GT(fading[i], 0.0f) << i;
    EXPECT_LT(fading[i], levels[i]) << i;
  }
  EXPECT_EQ(fading[5], 0.0f) << "the sample has ended";
  EXPECT_EQ(render(mixer, 3), std::vector<float>(3, 0.0f));
  mixer.collect_retired();
  EXPECT_EQ(mixer.voices_in_memory(), 0u) << "handed back once silent";
}

// As the sound worker cuts: the next voice is queued, then the current one released. The next
// one sounds from its first value on, with the old one's fade on top.
TEST(Mixer, AfterACutTheNextVoiceStartsAtItsFirstValue) {
  const std::vector<std::int16_t> values = {100, 200, 300, 400, 500, 600, 700, 800};
  Mixer mixer;
  mixer.set_device(kMono);
  const auto first = play(mixer, audio_of(values, 48000, 1));
  EXPECT_EQ(render(mixer, 3), floats({100, 200, 300}));
  const auto second = play(mixer, audio_of({-1000, -2000, -3000}, 48000, 1));
  first->release();
  const auto fade = fade_after(values, 3, 4);
  const auto next = floats({-1000, -2000, -3000, 0});
  std::vector<float> expected;
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_LE(std::fabs(fade[i]), values[3 + i] / 32768.0f) << "the fade, under the old level";
    expected.push_back(fade[i] + next[i]);
  }
  EXPECT_EQ(render(mixer, 4), expected);
}

TEST(Mixer, AVoicePlaysItsCursorsOneAfterTheOther) {
  Mixer mixer;
  mixer.set_device(kMono);
  const auto voice = play(mixer, audio_of({1, 2, 3}, 48000, 1));
  ASSERT_TRUE(voice->append(sound_for(audio_of({4, 5}, 48000, 1), kMono)));
  EXPECT_EQ(render(mixer, 4), floats({1, 2, 3, 4}));
  EXPECT_EQ(render(mixer, 2), floats({5, 0}));
}

TEST(Mixer, AVoiceHoldsAFixedNumberOfCursors) {
  Mixer mixer;
  mixer.set_device(kMono);
  const auto voice = mixer.add_voice();
  ASSERT_NE(voice, nullptr);
  for (std::size_t i = 0; i < kCursorsPerVoice; ++i) {
    EXPECT_TRUE(voice->append(sound_for(audio_of({1}, 48000, 1), kMono))) << i;
  }
  EXPECT_FALSE(voice->append(sound_for(audio_of({1}, 48000, 1), kMono)));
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
      // Left, right and centre: left and right one to one; how the centre folds in is in
      // channel_layout_test's table.
      {"three onto two keep left and right", 3, 2, {1, 2, 0, 4, 5, 0}, {1, 2, 4, 5}},
      {"two onto four leave the others silent", 2, 4, {1, 2, 3, 4}, {1, 2, 0, 0, 3, 4, 0, 0}},
  };
  for (const auto& c : cases) {
    Mixer mixer;
    mixer.set_device(device_of(c.to));
    const auto voice = play(mixer, audio_of(c.values, 48000, c.from));
    EXPECT_EQ(render(mixer, 2), floats(c.expected)) << c.name;
  }
}

TEST(Mixer, ASoundScaledForASecondOutputPlaysThereAtThatGainBesideTheFirst) {
  Mixer speakers;
  Mixer microphone;
  speakers.set_device(device_of(2));
  microphone.set_device(device_of(2));
  const PreparedSound sound = sound_for(audio_of({1000, -2000}, 48000, 1), speakers.device());
  PreparedSound scaled = sound;
  scaled.matrix = sound.matrix.scaled(0.5f);
  const auto on_speakers = speakers.add_voice();
  const auto in_microphone = microphone.add_voice();
  ASSERT_TRUE(on_speakers && in_microphone);
  ASSERT_TRUE(on_speakers->append(sound));
  ASSERT_TRUE(in_microphone->append(scaled));
  EXPECT_EQ(render(speakers, 2), floats({1000, 1000, -2000, -2000}));
  EXPECT_EQ(render(microphone, 2), floats({500, 500, -1000, -1000}));
}

TEST(Mixer, MapsOntoThePositionsTheDeviceReports) {
  // Three channels are left, right and centre on one device, left, right and LFE on another: a
  // mono sample sounds from the centre of the first and from left and right of the second.
  using enum Speaker;
  const struct {
    const char* name;
    ChannelLayout positions;
    std::vector<std::int16_t> expected;
  } cases[] = {
      {"with a centre", {FrontLeft, FrontRight, FrontCenter}, {0, 0, 100, 0, 0, -200}},
      {"with an LFE", {FrontLeft, FrontRight, LowFrequency}, {100, 100, 0, -200, -200, 0}},
  };
  for (const auto& c : cases) {
    Mixer mixer;
    mixer.set_device(DeviceFormat(48000, c.positions));
    const auto voice = play(mixer, audio_of({100, -200}, 48000, 1));
    EXPECT_EQ(render(mixer, 2), floats(c.expected)) << c.name;
  }
}

// Two voices whose sum passes full scale: brought to it by the limiter's gain, which then holds,
// so that the frames after keep their shape instead of being clipped.
TEST(Mixer, TheSumOfVoicesIsLimitedToFullScale) {
  Mixer mixer;
  mixer.set_device(kMono);
  const auto one = play(mixer, audio_of({24576, -24576, 24576, 24576}, 48000, 1));
  const auto other = play(mixer, audio_of({24576, -24576, -8192, 8192}, 48000, 1));
  const auto out = render(mixer, 4);
  const std::vector<float> scaled = {1.0f, -1.0f, 0.5f / 1.5f, 1.0f / 1.5f};
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], scaled[i]) << i;
}

// A voice alone beyond full scale (a gain above 1) is clamped, value for value, as it sounds and
// as it fades: the limiter only acts on a sum.
TEST(Mixer, AVoiceAloneBeyondFullScaleIsOnlyClamped) {
  const auto tone = sine_values(1000.0, 4800, 0.9);
  Mixer mixer;
  mixer.set_device(kMono);
  const auto voice = mixer.add_voice();
  ASSERT_TRUE(voice->append(sound_for(audio_of(tone, 48000, 1), kMono, 2.0f)));
  const auto out = render(mixer, 1000);
  voice->release();
  const auto fading = render(mixer, kFade);
  for (std::size_t i = 0; i < out.size(); ++i) {
    ASSERT_EQ(out[i], std::clamp(2.0f * (tone[i] / 32768.0f), -1.0f, 1.0f)) << i;
  }
  const auto fade_at_unity = fade_after(tone, 1000, kFade);
  std::size_t clamped = 0;
  for (std::size_t i = 0; i < fading.size(); ++i) {
    const float level = 2.0f * fade_at_unity[i];
    ASSERT_EQ(fading[i], std::clamp(level, -1.0f, 1.0f)) << i;
    clamped += std::fabs(level) > 1.0f ? 1 : 0;
  }
  EXPECT_GT(clamped, 0u) << "the fade's first frames are still beyond full scale";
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
    Cursor cursor(sound_for(audio, kStereo));
    EXPECT_TRUE(cursor.finished()) << c.name;
    std::vector<float> out(8, 0.5f);
    EXPECT_EQ(cursor.mix_into(out.data(), 4), 0u) << c.name;
    EXPECT_EQ(out, std::vector<float>(8, 0.5f)) << c.name;

    Mixer mixer;
    mixer.set_device(kStereo);
    const auto voice = play(mixer, audio);
    EXPECT_EQ(render(mixer, 4), std::vector<float>(8, 0.0f)) << c.name;
  }
}

TEST(Cursor, AddsToWhatTheBufferHolds) {
  Cursor cursor(sound_for(audio_of({1000, -1000, 2000}, 48000, 1), kMono));
  std::vector<float> out = {0.5f, 0.5f};
  EXPECT_EQ(cursor.mix_into(out.data(), 2), 2u);
  EXPECT_EQ(out, (std::vector<float>{0.5f + 1000 / 32768.0f, 0.5f - 1000 / 32768.0f}));
  EXPECT_FALSE(cursor.finished());
  std::vector<float> rest = {0.0f, 0.0f};
  EXPECT_EQ(cursor.mix_into(rest.data(), 2), 1u) << "fewer than asked: the end";
  EXPECT_TRUE(cursor.finished());
  EXPECT_EQ(rest, (std::vector<float>{2000 / 32768.0f, 0.0f}));
}

// 44.1 kHz onto 48 kHz, converted when prepared: however small the blocks the callback asks
// for, the sound is the same, and as long as the sample's duration asks.
TEST(Cursor, PlaysAResampledSoundAlikeWhateverTheBlocks) {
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
    Cursor whole_cursor(sound_for(audio, c.device));
    const auto [whole, whole_frames] = drain(whole_cursor, c.device, 10'000);
    EXPECT_NEAR(static_cast<double>(whole_frames), 4800.0, 2.0) << c.name;
    EXPECT_GT(*std::max_element(whole.begin(), whole.end()), 0.45f) << c.name << ": the tone";

    for (std::size_t block : {1, 7, 64, 511, 512, 513, 1000}) {
      Cursor cursor(sound_for(audio, c.device));
      const auto [pieces, frames] = drain(cursor, c.device, block);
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
  const auto audio = audio_of({1, 2, 3}, 48000, 1);
  const std::weak_ptr<const DecodedAudio> watched = audio;
  auto voice = play(mixer, audio);
  (void)render(mixer, 2);
  voice->release();
  voice.reset();
  mixer.collect_retired();
  EXPECT_EQ(mixer.voices_in_memory(), 1u) << "still attached to the callback";
  EXPECT_EQ(watched.use_count(), 2) << "the voice still holds its sound";
  (void)render(mixer, 2);
  mixer.collect_retired();
  EXPECT_EQ(mixer.voices_in_memory(), 0u);
  EXPECT_EQ(watched.use_count(), 1) << "let go of on this thread";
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
  for (std::size_t i = 0; i < kVoicePool; ++i) {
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

// ---- Layouts, gains and layering --------------------------------------------------------------

namespace tolva::audio {
namespace {

// `frames` frames of `audio` alone on a device of `device`, played at `gain`.
std::vector<float> mix_alone(std::shared_ptr<const DecodedAudio> audio, DeviceFormat device,
                             std::size_t frames, float gain = 1.0f) {
  Mixer mixer;
  mixer.set_device(device);
  auto voice = mixer.add_voice();
  EXPECT_TRUE(voice->append(sound_for(std::move(audio), device, gain)));
  return render(mixer, frames);
}

// What the mixer always did for one and two channels onto one and two (a mono sample to every
// channel alike, two channels onto one as their mean, the same count one to one) holds value
// for value at the device's rate: the mix of a configuration without the sound fields is
// unchanged. Resampled, the sound is converted once to 16 bits when prepared (folded down first
// onto fewer channels), so the mean may differ by the rounding of a 16-bit value.
TEST(Mixer, MonoAndStereoOntoMonoAndStereoKeepTheirValuesExactly) {
  for (const int rate : {48000, 44100}) {
    const auto stereo_values = testing::tone_values(440.0, 0.05, rate, 2, 0.9);
    std::vector<std::int16_t> left_right = stereo_values;
    for (std::size_t i = 1; i < left_right.size(); i += 2) left_right[i] = left_right[i] / 3;
    const auto stereo = audio_of(left_right, rate, 2);
    std::vector<std::int16_t> mono_values;
    for (std::size_t i = 0; i < left_right.size(); i += 2) mono_values.push_back(left_right[i]);
    const auto mono = audio_of(mono_values, rate, 1);
    constexpr std::size_t kFrames = 2000;

    const auto stereo_on_stereo = mix_alone(stereo, kStereo, kFrames);
    const auto stereo_on_mono = mix_alone(stereo, kMono, kFrames);
    const auto mono_on_mono = mix_alone(mono, kMono, kFrames);
    const auto mono_on_stereo = mix_alone(mono, kStereo, kFrames);
    for (std::size_t frame = 0; frame < kFrames; ++frame) {
      const float left = stereo_on_stereo[2 * frame], right = stereo_on_stereo[2 * frame + 1];
      float sum = 0.0f;
      sum += left;
      sum += right;
      if (rate == 48000) {
        ASSERT_EQ(stereo_on_mono[frame], sum / 2.0f) << rate << " Hz, frame " << frame;
      } else {
        ASSERT_NEAR(stereo_on_mono[frame], sum / 2.0f, 2.0f / 32768.0f) << "frame " << frame;
      }
      ASSERT_EQ(mono_on_stereo[2 * frame], mono_on_mono[frame]) << rate << " Hz, frame " << frame;
      ASSERT_EQ(mono_on_stereo[2 * frame + 1], mono_on_mono[frame]) << rate << " Hz, " << frame;
    }
    if (rate == 48000) {
      EXPECT_EQ(stereo_on_stereo, floats(std::vector<std::int16_t>(
                                      left_right.begin(), left_right.begin() + 2 * kFrames)));
    }
  }
}

TEST(Mixer, AMinus6DbGainPlaysAtHalfAmplitude) {
  const auto values = std::vector<std::int16_t>{16384, -16384, 32767, -32768};
  const auto out = mix_alone(audio_of(values, 48000, 1), kMono, 4,
                             static_cast<float>(std::pow(10.0, -6.0 / 20.0)));
  const auto full = floats(values);
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_NEAR(out[i], full[i] * 0.5f, std::fabs(full[i]) * 0.003f) << i;
  }
}

TEST(Mixer, SixteenLayeredFullScaleVoicesNeverExceedFullScale) {
  for (const std::uint16_t channels : {std::uint16_t{1}, std::uint16_t{2}}) {
    Mixer mixer;
    mixer.set_device(device_of(channels));
    std::vector<std::shared_ptr<Voice>> voices;
    for (int i = 0; i < 16; ++i) {
      // Full-scale tones of different pitches, some in phase, some not.
      auto values = testing::tone_values(100.0 + 37.0 * i, 0.2, 48000, 1, 1.0);
      auto voice = mixer.add_voice();
      voice->set_layered();
      EXPECT_TRUE(voice->append(sound_for(audio_of(std::move(values), 48000, 1), mixer.device())));
      voices.push_back(voice);
    }
    const auto out = render_in_blocks(mixer, 9600, 256);
    float peak = 0.0f;
    for (float value : out) peak = std::max(peak, std::fabs(value));
    EXPECT_LE(peak, 1.0f);
    EXPECT_GT(peak, 0.9f) << "limited, not silenced";
  }
}

TEST(Mixer, ALayeredVoiceAloneAtFullScaleIsUntouched) {
  const auto values = testing::tone_values(1000.0, 0.05, 48000, 1, 1.0);
  Mixer mixer;
  mixer.set_device(kMono);
  auto voice = mixer.add_voice();
  voice->set_layered();
  EXPECT_TRUE(voice->append(sound_for(audio_of(values, 48000, 1), kMono)));
  EXPECT_EQ(render(mixer, values.size()), floats(values));
}

TEST(Mixer, CuttingLayeredVoicesSilencesEveryOne) {
  Mixer mixer;
  mixer.set_device(kMono);
  std::vector<std::shared_ptr<Voice>> voices;
  for (int i = 0; i < 4; ++i) {
    auto voice = mixer.add_voice();
    voice->set_layered();
    EXPECT_TRUE(voice->append(sound_for(
        audio_of(testing::tone_values(300.0 + 100 * i, 1.0, 48000, 1, 0.4), 48000, 1), kMono)));
    voices.push_back(voice);
  }
  (void)render(mixer, 4800);
  // The cut: a voice of a bank without samples comes, every layered one is released.
  const auto stop = mixer.add_voice();
  for (auto& voice : voices) voice->release();
  (void)render(mixer, release_fade_frames(48000));
  const auto after = render(mixer, 4800);
  EXPECT_EQ(after, std::vector<float>(4800, 0.0f));
}

}  // namespace
}  // namespace tolva::audio

// ---- Loops and fades ----------------------------------------------------------------------------

namespace tolva::audio {
namespace {

// A sound of `frames` frames that holds `value` throughout.
std::shared_ptr<const DecodedAudio> constant(std::int16_t value, std::size_t frames) {
  return audio_of(std::vector<std::int16_t>(frames, value), 48000, 1);
}

// A new voice of `mixer` shaped by `envelope` that plays `values` (mono, 48 kHz).
std::shared_ptr<Voice> play_shaped(Mixer& mixer, const std::vector<std::int16_t>& values,
                                   Envelope envelope) {
  auto voice = mixer.add_voice();
  EXPECT_NE(voice, nullptr);
  if (voice) {
    voice->set_envelope(envelope);
    EXPECT_TRUE(voice->append(sound_for(audio_of(values, 48000, 1), mixer.device())));
  }
  return voice;
}

// `values` repeated to `frames` values.
std::vector<float> repeated(const std::vector<std::int16_t>& values, std::size_t frames) {
  const auto once = floats(values);
  std::vector<float> out;
  for (std::size_t i = 0; i < frames; ++i) out.push_back(once[i % once.size()]);
  return out;
}

constexpr std::size_t kBlocks[] = {1, 37, 64, 1000};

// Ten periods of 1 kHz: the sample leads from its last value into its first as from any value
// into the next.
const std::vector<std::int16_t> kTenPeriods = sine_values(1000.0, 480, 0.9);

TEST(Mixer, ALoopRepeatsItsSampleWithoutAGapAcrossAnyBlocks) {
  const struct {
    const char* name;
    std::vector<std::int16_t> values;
  } cases[] = {
      {"a sine of whole periods", kTenPeriods},
      {"eight values", {100, 200, 300, 400, 500, 600, 700, 800}},
      {"a single value", {1234}},
  };
  for (const auto& c : cases) {
    for (const std::size_t block : kBlocks) {
      Mixer mixer;
      mixer.set_device(kMono);
      const auto voice = play_shaped(mixer, c.values, {.loop = true});
      EXPECT_EQ(render_in_blocks(mixer, 3000, block), repeated(c.values, 3000))
          << c.name << ", blocks of " << block;
    }
  }
}

// At the seam the output steps from the sample's last value to its first: for a sample made to
// loop, no further than the signal steps anywhere else.
TEST(Mixer, ALoopsSeamStepsNoFurtherThanTheSignalItself) {
  Mixer mixer;
  mixer.set_device(kMono);
  const auto voice = play_shaped(mixer, kTenPeriods, {.loop = true});
  const auto out = render_in_blocks(mixer, 480 * 5, 100);
  const float within = largest_step(floats(kTenPeriods));
  for (std::size_t seam = 480; seam < out.size(); seam += 480) {
    EXPECT_LE(std::fabs(out[seam] - out[seam - 1]), within) << "at " << seam;
    EXPECT_EQ(out[seam], floats(kTenPeriods)[0]) << "the first value again, at " << seam;
  }
  EXPECT_LE(largest_step(out), within);
}

// Samples whose ends do not meet: sines cut off a quarter period or so away from where they
// started. Looped without a crossfade their seam steps from near a peak to zero.
const struct LoopSeamCase {
  const char* name;
  std::vector<std::int16_t> values;
  std::uint32_t crossfade_ms;
} kLoopSeamCases[] = {
    {"1 kHz ending on its peak, 2 ms", sine_values(1000.0, 492, 0.9), 2},
    {"441 Hz ending past its trough, 10 ms", sine_values(441.0, 4000, 0.9), 10},
    {"60 Hz ending on its way up, 50 ms", sine_values(60.0, 9000, 0.9), 50},
};

// A loop crossfade makes the seam of such a sample no steeper than the sample itself, however
// the blocks fall; without one the seam steps.
TEST(Mixer, ALoopCrossfadeMakesTheSeamNoSteeperThanTheSignalItself) {
  for (const auto& c : kLoopSeamCases) {
    const float within = largest_step(floats(c.values));
    const std::size_t length = c.values.size();
    {
      Mixer mixer;
      mixer.set_device(kMono);
      const auto voice = play_shaped(mixer, c.values, {.loop = true});
      EXPECT_GT(largest_step(render(mixer, 3 * length)), 2.0f * within)
          << c.name << ": without a crossfade the seam steps";
    }
    for (const std::size_t block : kBlocks) {
      Mixer mixer;
      mixer.set_device(kMono);
      const auto voice =
          play_shaped(mixer, c.values, {.loop = true, .loop_crossfade_ms = c.crossfade_ms});
      const auto out = render_in_blocks(mixer, 4 * length, block);
      EXPECT_LE(largest_step(out), within) << c.name << ", blocks of " << block;
      // The first pass plays the sample as it is up to the crossfade.
      const std::size_t crossfade = fade_frames(c.crossfade_ms, 48000);
      const auto levels = floats(c.values);
      for (std::size_t i = 0; i < length - crossfade; ++i) {
        ASSERT_EQ(out[i], levels[i]) << c.name << ", blocks of " << block << ", frame " << i;
      }
      // From the end of the first crossfade on, the loop repeats every length - crossfade
      // frames, exactly.
      for (std::size_t i = length; i + length - crossfade < out.size(); ++i) {
        ASSERT_EQ(out[i + length - crossfade], out[i])
            << c.name << ", blocks of " << block << ", frame " << i;
      }
    }
  }
}

// A crossfade longer than half the sample is half the sample; the seam is still smooth.
TEST(Mixer, ALoopCrossfadeTakesAtMostHalfTheSample) {
  const auto& c = kLoopSeamCases[0];
  Mixer mixer;
  mixer.set_device(kMono);
  const auto voice = play_shaped(mixer, c.values, {.loop = true, .loop_crossfade_ms = 60000});
  const auto out = render_in_blocks(mixer, 6 * c.values.size(), 64);
  const std::size_t half = c.values.size() / 2;
  for (std::size_t i = 0; i < half; ++i) ASSERT_EQ(out[i], floats(c.values)[i]) << i;
  for (std::size_t i = c.values.size(); i + half < out.size(); ++i) {
    ASSERT_EQ(out[i + c.values.size() - half], out[i]) << i;
  }
  EXPECT_LE(largest_step(out), largest_step(floats(c.values)));
}

// A loop crossfade means nothing without a loop: the voice plays exactly as one without it; and
// a loop crossfade of 0 is the plain loop, exactly.
TEST(Mixer, ALoopCrossfadeChangesNothingButALoopsSeam) {
  const auto& values = kLoopSeamCases[0].values;
  const struct {
    const char* name;
    Envelope with;
    Envelope without;
  } cases[] = {
      {"without a loop", {.fade_out_ms = 20, .loop_crossfade_ms = 5}, {.fade_out_ms = 20}},
      {"a crossfade of 0", {.loop = true, .loop_crossfade_ms = 0}, {.loop = true}},
  };
  for (const auto& c : cases) {
    std::vector<float> outs[2];
    for (int i = 0; i < 2; ++i) {
      Mixer mixer;
      mixer.set_device(kMono);
      const auto voice = play_shaped(mixer, values, i == 0 ? c.with : c.without);
      outs[i] = render_in_blocks(mixer, 3 * values.size(), 100);
      voice->release();
      const auto fading = render(mixer, 2000);
      outs[i].insert(outs[i].end(), fading.begin(), fading.end());
    }
    EXPECT_EQ(outs[0], outs[1]) << c.name;
  }
}

// A new sound queued on a looping voice during its crossfade: the crossfade runs to its end, the
// sample plays on to its end, and the new sound follows.
TEST(Mixer, ASoundQueuedDuringALoopCrossfadeFollowsOnceTheSampleHasEnded) {
  const auto& c = kLoopSeamCases[0];
  const std::size_t length = c.values.size();
  const std::size_t crossfade = fade_frames(c.crossfade_ms, 48000);
  Mixer mixer;
  mixer.set_device(kMono);
  const auto voice = play_shaped(mixer, c.values, {.loop = true, .loop_crossfade_ms = 2});
  auto out = render(mixer, length - crossfade / 2);  // halfway through the first crossfade
  ASSERT_TRUE(voice->append(sound_for(constant(1000, 1000), kMono)));  // the loop from now on
  const auto rest = render(mixer, 2 * length);
  out.insert(out.end(), rest.begin(), rest.end());
  // The crossfade's end, then the sample from there to its end: length - crossfade frames.
  const std::size_t next_starts = length + (length - crossfade);
  EXPECT_LE(largest_step(std::vector<float>(out.begin(), out.begin() + next_starts)),
            largest_step(floats(c.values)));
  for (std::size_t i = next_starts; i < next_starts + 100; ++i) {
    ASSERT_EQ(out[i], 1000 / 32768.0f) << i;
  }
}

TEST(Mixer, ALoopingVoiceSoundsUntilReleasedAndAnyOtherUntilItsSoundHasPlayed) {
  Mixer mixer;
  mixer.set_device(kMono);
  const auto once = play_shaped(mixer, kTenPeriods, {});
  const auto looping = play_shaped(mixer, kTenPeriods, {.loop = true});
  EXPECT_TRUE(once->sounds()) << "queued, not yet played";
  EXPECT_TRUE(looping->sounds());
  (void)render(mixer, 479);
  EXPECT_TRUE(once->sounds()) << "one frame to go";
  (void)render(mixer, 1);
  EXPECT_FALSE(once->sounds()) << "played to its end";
  (void)render(mixer, 48000);
  EXPECT_TRUE(looping->sounds());
  looping->release();
  (void)render(mixer, release_fade_frames(48000));
  EXPECT_FALSE(looping->sounds()) << "faded out";
}

// The fade-in: a raised cosine from exactly zero on the first frame, half level halfway, full
// level exactly from its end on.
TEST(Mixer, AFadeInRisesFromSilenceToFullLevelAlongARaisedCosine) {
  const std::vector<std::int16_t> level(4800, 16384);  // half scale
  const std::size_t length = fade_frames(10, 48000);
  ASSERT_EQ(length, 480u);
  for (const std::size_t block : kBlocks) {
    Mixer mixer;
    mixer.set_device(kMono);
    const auto voice = play_shaped(mixer, level, {.fade_in_ms = 10});
    const auto out = render_in_blocks(mixer, 2000, block);
    EXPECT_EQ(out[0], 0.0f) << "blocks of " << block;
    for (std::size_t i = 1; i < length; ++i) {
      const double expected = 0.25 * (1.0 - std::cos(std::numbers::pi * i / length));
      ASSERT_NEAR(out[i], expected, 1e-5) << "blocks of " << block << ", frame " << i;
      ASSERT_GE(out[i], out[i - 1]) << "blocks of " << block << ", frame " << i;
    }
    EXPECT_NEAR(out[length / 2], 0.25, 1e-6) << "half level halfway";
    for (std::size_t i = length; i < out.size(); ++i) {
      ASSERT_EQ(out[i], 0.5f) << "blocks of " << block << ", frame " << i;
    }
  }
}

// A fade-out: the release's raised cosine over the envelope's length, from just under full
// level down to silence on its last frame.
TEST(Mixer, AFadeOutFallsFromFullLevelToSilenceAlongARaisedCosine) {
  const std::vector<std::int16_t> level(48000, 16384);
  const std::size_t length = fade_frames(20, 48000);
  for (const std::size_t block : kBlocks) {
    Mixer mixer;
    mixer.set_device(kMono);
    const auto voice = play_shaped(mixer, level, {.fade_out_ms = 20});
    EXPECT_EQ(render(mixer, 100), std::vector<float>(100, 0.5f));
    voice->release();
    const auto out = render_in_blocks(mixer, length + 100, block);
    for (std::size_t i = 0; i < length; ++i) {
      const double expected = 0.25 * (1.0 + std::cos(std::numbers::pi * (i + 1) / length));
      ASSERT_NEAR(out[i], expected, 1e-5) << "blocks of " << block << ", frame " << i;
      if (i > 0) ASSERT_LE(out[i], out[i - 1]) << "blocks of " << block << ", frame " << i;
    }
    EXPECT_NEAR(out[length / 2 - 1], 0.25, 1e-6) << "half level halfway";
  }
}

// A release ends exactly round(fade_out × rate / 1000) frames after it took effect, never sooner
// than the 3 ms declick: sound on every frame before the last of the fade, silence from it on,
// and the voice handed back.
TEST(Mixer, AReleaseEndsOnTheFrameItsFadeOutNames) {
  const struct {
    std::uint32_t fade_out_ms;
    std::uint32_t rate;
    std::size_t frames;
  } cases[] = {
      {500, 48000, 24000}, {500, 44100, 22050}, {7, 22050, 154},  // 154.35
      {9, 44100, 397},                                            // 396.9
      {1, 44100, 132},                                            // under the declick: the declick
      {0, 48000, 144},     {0, 8000, 24},       {60000, 8000, 480000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(release_frames(c.fade_out_ms, c.rate), c.frames) << c.fade_out_ms << " ms";
    Mixer mixer;
    const DeviceFormat device{c.rate, {Speaker::Mono}};
    mixer.set_device(device);
    auto voice = mixer.add_voice();
    voice->set_envelope({.loop = true, .fade_out_ms = c.fade_out_ms});
    ASSERT_TRUE(voice->append(sound_for(constant(8192, 1000), device)));
    (void)render(mixer, 333);
    voice->release();
    voice.reset();
    const auto out = render_in_blocks(mixer, c.frames + 500, 256);
    for (std::size_t i = 0; i + 1 < c.frames; ++i) {
      ASSERT_GT(out[i], 0.0f) << c.fade_out_ms << " ms at " << c.rate << " Hz, frame " << i;
    }
    for (std::size_t i = c.frames - 1; i < out.size(); ++i) {
      ASSERT_EQ(out[i], 0.0f) << c.fade_out_ms << " ms at " << c.rate << " Hz, frame " << i;
    }
    mixer.collect_retired();
    EXPECT_EQ(mixer.voices_in_memory(), 0u) << c.fade_out_ms << " ms at " << c.rate << " Hz";
  }
}

// A looping voice released goes on looping under its falling level, and then ends for good.
TEST(Mixer, AReleasedLoopFadesOverItsRepeatsAndEnds) {
  Mixer mixer;
  mixer.set_device(kMono);
  auto voice = play_shaped(mixer, kTenPeriods, {.loop = true, .fade_out_ms = 50});
  (void)render(mixer, 1000);
  voice->release();
  voice.reset();
  const std::size_t length = fade_frames(50, 48000);
  const auto out = render_in_blocks(mixer, length + 4800, 128);
  const auto loop = repeated(kTenPeriods, 1000 + length);
  float loudest_late = 0.0f;
  for (std::size_t i = 0; i < length; ++i) {
    ASSERT_LE(std::fabs(out[i]), std::fabs(loop[1000 + i])) << "under the loop's level, " << i;
    if (i > 1000 && i < 1480) loudest_late = std::max(loudest_late, std::fabs(out[i]));
  }
  EXPECT_GT(loudest_late, 0.5f) << "it went on over the seam after the release";
  EXPECT_EQ(std::vector<float>(out.begin() + length - 1, out.end()),
            std::vector<float>(out.size() - length + 1, 0.0f));
  mixer.collect_retired();
  EXPECT_EQ(mixer.voices_in_memory(), 0u);
}

// A voice released while it fades in falls from wherever the fade-in had brought it: no step.
TEST(Mixer, AReleaseDuringAFadeInFallsFromTheLevelReached) {
  const std::vector<std::int16_t> level(48000, 16384);
  Mixer mixer;
  mixer.set_device(kMono);
  const auto voice = play_shaped(mixer, level, {.fade_in_ms = 100, .fade_out_ms = 10});
  auto out = render(mixer, 960);  // a fifth of the fade-in
  voice->release();
  const auto after = render(mixer, 1000);
  out.insert(out.end(), after.begin(), after.end());
  const float reached = out[959];
  EXPECT_GT(reached, 0.0f);
  EXPECT_LT(reached, 0.1f);
  EXPECT_LE(largest_step(out), reached / 100.0f) << "smooth on either side of the release";
  for (std::size_t i = 960 + fade_frames(10, 48000) - 1; i < out.size(); ++i) {
    ASSERT_EQ(out[i], 0.0f) << i;
  }
}

// The fade that a new sound does not wait for: the old voice falls over its fade-out while the
// new one plays from its first value, exactly, beside it.
TEST(Mixer, ANewVoiceIsNotDelayedByTheFadeOutOfTheOneItCuts) {
  const std::vector<std::int16_t> old_level(48000, 8192);
  Mixer mixer;
  mixer.set_device(kMono);
  const auto first = play_shaped(mixer, old_level, {.loop = true, .fade_out_ms = 100});
  (void)render(mixer, 500);
  const auto next_values = sine_values(300.0, 9600, 0.5);
  const auto second = play(mixer, audio_of(next_values, 48000, 1));
  first->release();
  const auto out = render_in_blocks(mixer, 9600, 256);
  const auto next = floats(next_values);
  const std::size_t length = fade_frames(100, 48000);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float fading = out[i] - next[i];
    if (i + 1 < length) {
      ASSERT_GT(fading, 0.0f) << "the old voice still fades, frame " << i;
      ASSERT_LE(fading, 0.25f + 1e-6f) << "under its level, frame " << i;
    } else {
      ASSERT_EQ(out[i], next[i]) << "the new voice alone, frame " << i;
    }
  }
}

// Past the sounding limit the oldest voice is stolen even when it loops and would fade out for
// a minute: it goes silent within the declick, and its voice comes back once its sink lets go.
TEST(Mixer, AStolenLoopingVoiceStillEnds) {
  Mixer mixer;
  mixer.set_device(kMono);
  std::vector<std::shared_ptr<Voice>> voices;
  for (std::size_t i = 0; i <= kMaxSoundingVoices; ++i) {
    voices.push_back(play_shaped(mixer, std::vector<std::int16_t>(100, 100),
                                 {.loop = true, .fade_out_ms = 60000}));
  }
  (void)render(mixer, release_fade_frames(48000));
  EXPECT_EQ(render(mixer, 4), std::vector<float>(4, kMaxSoundingVoices * 100 / 32768.0f));
  EXPECT_FALSE(voices.front()->sounds()) << "stolen and silent";
  EXPECT_TRUE(voices.back()->sounds());
  voices.front()->release();
  (void)render(mixer, 1);
  mixer.collect_retired();
  EXPECT_EQ(mixer.voices_in_memory(), kMaxSoundingVoices) << "handed back at once";
}

// A release is a release: the owning thread may release a voice at any moment of a block, and
// the callback may steal it at the same time, before or after it sees the release. Whichever
// comes first, the voice falls over its bank's fade-out, not the steal's declick, and smoothly.
// The voice is driven here as the callback drives it, so that the release can land between the
// callback's choice to steal and its mixing.
TEST(Mixer, AVoiceStolenAndReleasedAtOnceFadesOverItsFadeOut) {
  const struct {
    const char* name;
    bool released_first;
    std::size_t declick_before_the_release;  // frames of the steal's declick already given
  } cases[] = {
      {"released, then stolen, in the same block", true, 0},
      {"stolen, then released, in the same block", false, 0},
      {"stolen, and released one frame into the declick", false, 1},
      {"stolen, and released 64 frames into the declick", false, 64},
  };
  const std::size_t length = fade_frames(50, 48000);
  for (const auto& c : cases) {
    Mixer mixer;
    mixer.set_device(kMono);
    const auto voice = mixer.add_voice();
    ASSERT_NE(voice, nullptr);
    voice->set_envelope({.loop = true, .fade_out_ms = 50});
    ASSERT_TRUE(voice->append(sound_for(constant(8192, 1000), kMono)));
    std::vector<float> out(100, 0.0f);
    ASSERT_TRUE(voice->mix_into(out.data(), out.size()));
    if (c.released_first) voice->release();
    voice->steal();
    out.resize(out.size() + c.declick_before_the_release, 0.0f);
    (void)voice->mix_into(out.data() + 100, c.declick_before_the_release);
    if (!c.released_first) voice->release();
    // The rest in blocks of 16 frames, until the voice is silent for good.
    std::size_t given = out.size();
    for (bool stays = true; stays && given < 100 + 2 * length; given += 16) {
      out.resize(given + 16, 0.0f);
      stays = voice->mix_into(out.data() + given, 16);
    }
    const std::size_t ends = 100 + c.declick_before_the_release + length - 1;
    for (std::size_t i = 100; i < ends; ++i) ASSERT_GT(out[i], 0.0f) << c.name << ", frame " << i;
    for (std::size_t i = ends; i < out.size(); ++i) {
      ASSERT_EQ(out[i], 0.0f) << c.name << ", frame " << i;
    }
    float steepest = 0.0f;
    for (std::size_t i = 100; i < out.size(); ++i) {
      steepest = std::max(steepest, std::fabs(out[i] - out[i - 1]));
    }
    EXPECT_LE(steepest, 0.25f * std::numbers::pi_v<float> / (2.0f * kFade))
        << c.name << ": no steeper than the declick itself";
  }
}

// Plays in quick succession of a bank with a minute's fade-out, each cutting the one before: the
// fading voices stay within their bound, the oldest fades cut short from the level they had
// reached, and no play finds the pool empty.
TEST(Mixer, PastTheFadingLimitTheOldestFadesAreCutShortAndThePoolNeverRunsDry) {
  Mixer mixer;
  mixer.set_device(kMono);
  const std::vector<std::int16_t> level(100, 100);
  std::shared_ptr<Voice> current;
  std::vector<float> out;
  for (int play = 0; play < 200; ++play) {
    auto voice = play_shaped(mixer, level, {.loop = true, .fade_out_ms = 60000});
    ASSERT_NE(voice, nullptr) << "play " << play;
    if (current) current->release();
    current = std::move(voice);
    const auto block = render(mixer, 64);
    out.insert(out.end(), block.begin(), block.end());
    mixer.collect_retired();
    // The current voice, the long fades, and the fades cut short, each gone within its
    // declick (three blocks here).
    ASSERT_LE(mixer.voices_in_memory(), 1 + kMaxFadingVoices + 3) << "play " << play;
  }
  // Each new voice adds one level's step at its start; a fade cut short adds none of its own.
  EXPECT_LE(largest_step(out), 100 / 32768.0f + 1e-6f);
}

// An envelope with nothing in it plays exactly as a voice that was given none: fade_out 0 is the
// usual cut.
TEST(Mixer, AnEmptyEnvelopeSoundsExactlyAsNone) {
  const auto tone = sine_values(1000.0, 48000, 0.99);
  Mixer mixer;
  mixer.set_device(kMono);
  const auto voice = play_shaped(mixer, tone, {});
  auto out = render(mixer, kAtAPeak);
  voice->release();
  const auto after = render(mixer, kWholeBlock);
  const auto levels = floats(tone);
  EXPECT_EQ(out, std::vector<float>(levels.begin(), levels.begin() + kAtAPeak));
  EXPECT_EQ(after, fade_after(tone, kAtAPeak, kWholeBlock));
}

}  // namespace
}  // namespace tolva::audio

// ---- What the audio thread may do: no allocation, a bounded number of voices, no denormals,
//      no distortion from the limiter -------------------------------------------------------------

namespace {

// Allocations through operator new on this thread while `counting` is set.
thread_local bool counting = false;
thread_local std::size_t allocations = 0;

}  // namespace

void* operator new(std::size_t size) {
  if (counting) ++allocations;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// The pair of the operator new above, which takes its memory from malloc (GCC cannot tell, once
// it has inlined them, and would warn at every delete of this file).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}

namespace tolva::audio {
namespace {

// How many allocations `work` makes on this thread.
template <class Work>
std::size_t allocations_in(Work&& work) {
  allocations = 0;
  counting = true;
  work();
  counting = false;
  return allocations;
}

// `frames` frames of the mix with every allocation inside render() counted into `made`.
std::vector<float> render_counting(Mixer& mixer, std::size_t frames, std::size_t& made) {
  std::vector<float> out(frames * mixer.device().channels);
  made += allocations_in([&] { mixer.render(out.data(), frames); });
  return out;
}

TEST(Mixer, RendersWithoutAllocatingWhateverItMixes) {
  Mixer mixer;
  mixer.set_device(kStereo);
  const auto tone =
      sound_for(audio_of(testing::tone_values(440.0, 0.5, 48000, 2), 48000, 2), kStereo);
  std::size_t made = 0;
  std::vector<std::shared_ptr<Voice>> voices;
  for (int i = 0; i < 40; ++i) {  // past the sounding limit: the oldest are stolen
    auto voice = mixer.add_voice();
    ASSERT_NE(voice, nullptr);
    if (i % 2 == 0) voice->set_layered();
    if (i % 3 == 0) voice->set_envelope({.loop = true, .fade_in_ms = 2, .fade_out_ms = 40});
    ASSERT_TRUE(voice->append(tone));
    voices.push_back(std::move(voice));
    (void)render_counting(mixer, 64, made);
  }
  for (std::size_t i = 0; i < voices.size(); i += 3) voices[i]->release();  // fading
  (void)render_counting(mixer, 1, made);
  (void)render_counting(mixer, 4096, made);
  for (auto& voice : voices) voice->release();
  (void)render_counting(mixer, 256, made);  // handed back
  EXPECT_EQ(made, 0u);
}

// Loops crossing their seams, in blocks that end inside the crossfades and between them.
TEST(Mixer, ALoopCrossfadeRendersWithoutAllocating) {
  Mixer mixer;
  mixer.set_device(kStereo);
  std::vector<std::shared_ptr<Voice>> voices;
  for (const auto& c : kLoopSeamCases) {
    auto voice = mixer.add_voice();
    ASSERT_NE(voice, nullptr);
    voice->set_envelope({.loop = true, .fade_out_ms = 20, .loop_crossfade_ms = c.crossfade_ms});
    ASSERT_TRUE(voice->append(sound_for(audio_of(c.values, 48000, 1), kStereo)));
    voices.push_back(std::move(voice));
  }
  std::size_t made = 0;
  for (int block = 0; block < 400; ++block) (void)render_counting(mixer, 37 + block % 64, made);
  for (auto& voice : voices) voice->release();
  (void)render_counting(mixer, 2000, made);
  EXPECT_EQ(made, 0u);
}

// What the sound worker does for a play once its samples are prepared: a voice from the pool, a
// sound queued on it, the one before released and its voice taken back.
TEST(Mixer, APlayOfAPreparedSoundAllocatesNothing) {
  Mixer mixer;
  mixer.set_device(kStereo);
  const auto sound =
      sound_for(audio_of(testing::tone_values(440.0, 0.1, 48000, 1), 48000, 1), kStereo, 0.5f);
  std::shared_ptr<Voice> current;
  std::size_t made = 0;
  for (int play = 0; play < 100; ++play) {
    made += allocations_in([&] {
      auto voice = mixer.add_voice();
      ASSERT_NE(voice, nullptr);
      ASSERT_TRUE(voice->append(sound));
      if (current) current->release();
      current = std::move(voice);
    });
    (void)render(mixer, 256);
  }
  EXPECT_EQ(made, 0u);
}

TEST(Mixer, PastTheSoundingLimitTheOldestVoicesFadeOut) {
  Mixer mixer;
  mixer.set_device(kMono);
  std::vector<std::shared_ptr<Voice>> voices;
  constexpr std::size_t kPlays = kMaxSoundingVoices + 8;
  for (std::size_t i = 0; i < kPlays; ++i) voices.push_back(play(mixer, constant(100, 48000)));
  (void)render(mixer, release_fade_frames(48000));
  EXPECT_EQ(render(mixer, 4), std::vector<float>(4, kMaxSoundingVoices * 100 / 32768.0f))
      << "the newest voices only, at full level";
  // A stolen voice stays out of the pool, silent, until its sink lets go of it.
  EXPECT_EQ(mixer.voices_in_memory(), kPlays);
  for (std::size_t i = 0; i < kPlays - kMaxSoundingVoices; ++i) voices[i]->release();
  (void)render(mixer, 1);
  mixer.collect_retired();
  EXPECT_EQ(mixer.voices_in_memory(), kMaxSoundingVoices);
  EXPECT_EQ(render(mixer, 4), std::vector<float>(4, kMaxSoundingVoices * 100 / 32768.0f));
}

#if defined(__SSE__)
TEST(Mixer, FlushesDenormalNumbersWhileItRendersAndGivesTheThreadsModeBack) {
  Mixer mixer;
  mixer.set_device(kMono);
  // A gain so small that the sound's values become denormal numbers.
  const auto voice = mixer.add_voice();
  ASSERT_TRUE(voice->append(sound_for(constant(32767, 100), kMono, 1e-35f)));
  const unsigned before = _mm_getcsr();
  const auto out = render(mixer, 10);
  EXPECT_EQ(_mm_getcsr(), before);
  EXPECT_EQ(out, std::vector<float>(10, 0.0f));
}
#endif

TEST(Mixer, AGainThatIsNotAFiniteNumberNeverReachesTheOutput) {
  for (const float gain :
       {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    Mixer mixer;
    mixer.set_device(kStereo);
    const auto bad = mixer.add_voice();
    ASSERT_TRUE(bad->append(sound_for(constant(1000, 100), kStereo, gain)));
    for (const float value : render(mixer, 50)) {
      ASSERT_TRUE(std::isfinite(value)) << gain;
      ASSERT_LE(std::fabs(value), 1.0f) << gain;
    }
  }
}

// The amplitude of `frequency` in `values` (a whole number of its periods), by correlation.
double amplitude_at(const std::vector<float>& values, double frequency) {
  double in_phase = 0.0, quadrature = 0.0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double phase = 2.0 * std::numbers::pi * frequency * static_cast<double>(i) / 48000.0;
    in_phase += values[i] * std::cos(phase);
    quadrature += values[i] * std::sin(phase);
  }
  return 2.0 * std::hypot(in_phase, quadrature) / static_cast<double>(values.size());
}

// Two layered 60 Hz sines that sum to 1.6: the limiter brings them to full scale with one steady
// gain instead of flattening every peak.
TEST(Mixer, TwoLayeredLowSinesPastFullScaleAreLimitedWithoutAudibleDistortion) {
  Mixer mixer;
  mixer.set_device(kMono);
  std::vector<std::shared_ptr<Voice>> voices;
  for (int i = 0; i < 2; ++i) {
    auto voice = mixer.add_voice();
    voice->set_layered();
    ASSERT_TRUE(voice->append(sound_for(audio_of(sine_values(60.0, 96000, 0.8), 48000, 1), kMono)));
    voices.push_back(std::move(voice));
  }
  const auto out = render_in_blocks(mixer, 72000, 128);
  // The last half second: thirty whole periods, long after the first peak.
  const std::vector<float> settled(out.begin() + 48000, out.end());
  const double fundamental = amplitude_at(settled, 60.0);
  double harmonics = 0.0;
  for (int k = 2; k <= 20; ++k) harmonics += std::pow(amplitude_at(settled, 60.0 * k), 2);
  EXPECT_GT(fundamental, 0.95) << "brought to about full scale";
  EXPECT_LT(std::sqrt(harmonics) / fundamental, 0.005) << "total harmonic distortion";
}

// The harmonics 2 to 20 of `frequency` in `values` (a whole number of its periods) against the
// fundamental.
double total_harmonic_distortion(const std::vector<float>& values, double frequency) {
  double harmonics = 0.0;
  for (int k = 2; k <= 20; ++k) harmonics += std::pow(amplitude_at(values, frequency * k), 2);
  return std::sqrt(harmonics) / amplitude_at(values, frequency);
}

// The frames that sit at full scale beside another that does: the flat tops a clip leaves.
std::vector<std::size_t> flat_top_frames(const std::vector<float>& values) {
  constexpr float kFullScale = 0.9999f;
  const auto at_full_scale = [&](std::size_t i) { return std::fabs(values[i]) >= kFullScale; };
  std::vector<std::size_t> frames;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!at_full_scale(i)) continue;
    if ((i > 0 && at_full_scale(i - 1)) || (i + 1 < values.size() && at_full_scale(i + 1))) {
      frames.push_back(i);
    }
  }
  return frames;
}

// A bank with a fade-out played again during its fade: the new sound comes while the old one
// falls, and the two add up. `first` plays alone for 5120 frames, then `next` comes and `first`
// is released; 51200 frames in all, in blocks of 256.
std::vector<float> play_over_a_fade(const std::vector<std::int16_t>& first,
                                    const std::vector<std::int16_t>& next,
                                    std::uint32_t fade_out_ms) {
  Mixer mixer;
  mixer.set_device(kMono);
  const auto fading = play_shaped(mixer, first, {.fade_out_ms = fade_out_ms});
  auto out = render_in_blocks(mixer, 5120, 256);
  const auto after = play_shaped(mixer, next, {.fade_out_ms = fade_out_ms});
  fading->release();
  const auto rest = render_in_blocks(mixer, 51200 - 5120, 256);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// Two tones peaking at -1 dBFS, a play of one over the fade of the other: the limiter holds
// their sum. Its gain drops on the frame that passes full scale (no look-ahead), so the first
// peaks of the crossing meet full scale; past its first hold no peak is flattened again.
TEST(Mixer, APlayOverAFadingSoundIsLimitedNotClipped) {
  const double minus_1_db = std::pow(10.0, -1.0 / 20.0);
  const auto first = sine_values(440.0, 96000, minus_1_db);
  const auto next = sine_values(550.0, 96000, minus_1_db);
  for (const std::uint32_t fade_out_ms : {500u, 100u}) {
    const auto out = play_over_a_fade(first, next, fade_out_ms);
    const auto flat = flat_top_frames(out);
    ASSERT_FALSE(flat.empty()) << fade_out_ms << " ms: the limiter's first overshoot";
    const std::size_t first_overshoot_ends =
        flat.front() + static_cast<std::size_t>(48000 * kLimiterHoldSeconds);
    const auto beyond = std::count_if(
        flat.begin(), flat.end(), [&](std::size_t frame) { return frame >= first_overshoot_ends; });
    EXPECT_EQ(beyond, 0) << fade_out_ms << " ms: " << flat.size() << " frames in flat tops";
    float peak = 0.0f;
    for (const float value : out) peak = std::max(peak, std::fabs(value));
    EXPECT_LE(peak, 1.0f) << fade_out_ms << " ms";
  }
}

// The same sample at full scale played again during its fade: the two cross, up to twice full
// scale, and their sum is lowered as a whole, with no distortion to hear.
TEST(Mixer, TwoFullScaleSoundsCrossingUnderAFadeStayUndistorted) {
  const auto tone = sine_values(440.0, 96000, 1.0);
  for (const std::uint32_t fade_out_ms : {500u, 100u}) {
    const auto out = play_over_a_fade(tone, tone, fade_out_ms);
    // Half a second from the crossing on: 220 whole periods of 440 Hz.
    const std::vector<float> crossing(out.begin() + 5120, out.begin() + 5120 + 24000);
    EXPECT_LT(total_harmonic_distortion(crossing, 440.0), 0.005) << fade_out_ms << " ms";
    EXPECT_GT(amplitude_at(crossing, 440.0), 0.7) << fade_out_ms << " ms: limited, not silenced";
  }
}

}  // namespace
}  // namespace tolva::audio
