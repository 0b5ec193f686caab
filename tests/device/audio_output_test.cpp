// The audio output against SDL's disk driver, whose file holds exactly what the mixer produced.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "disk_audio.hpp"
#include "mix/mixer.hpp"
#include "output/output.hpp"
#include "sample_files.hpp"

namespace tolva {
namespace {

using testing::DiskAudio;
using testing::poll_until;

std::shared_ptr<const DecodedAudio> audio_of(std::vector<std::int16_t> values, int rate,
                                             int channels) {
  return std::make_shared<const DecodedAudio>(DecodedAudio{std::move(values),
                                                           static_cast<std::uint16_t>(channels),
                                                           static_cast<std::uint32_t>(rate),
                                                           {}});
}

// Waits until the output has sounded and `frames_after` device frames have been written from
// its first sound on.
void wait_for_sound(const DiskAudio& disk, std::size_t frames_after) {
  ASSERT_TRUE(poll_until([&] { return disk.frames_from_first_sound() >= frames_after; }));
}

// Waits until the audio thread has handed back every released sink's voice, and frees them.
void wait_until_every_voice_is_freed(AudioOutput& output) {
  ASSERT_TRUE(poll_until([&] {
    output.collect_released();
    return output.voices_in_memory() == 0;
  }));
}

TEST(AudioOutput, PlaysASampleExactlyFromItsBeginning) {
  DiskAudio disk(44100, 2);
  const auto values = testing::tone_values(441.0, 0.25, 44100, 2, 0.4);
  {
    auto output = AudioOutput::open();
    ASSERT_TRUE(output) << output.error().display();
    EXPECT_EQ(output->format().sample_rate, 44100u);
    EXPECT_EQ(output->format().channels, 2u);
    auto sink = output->create_sink();
    ASSERT_TRUE(sink);
    ASSERT_TRUE(sink->append(audio_of(values, 44100, 2)));
    wait_for_sound(disk, values.size() / 2 + 2048);
  }
  const auto written = disk.values();
  const std::size_t start = testing::first_sound(written);
  ASSERT_EQ(start % 2, 0u);
  ASSERT_GE(written.size(), start + values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    ASSERT_EQ(written[start + i], values[i] / 32768.0f) << "value " << i;
  }
  EXPECT_EQ(
      testing::first_sound(
          {written.begin() + static_cast<std::ptrdiff_t>(start + values.size()), written.end()}),
      written.size() - start - values.size())
      << "silence after the end";
}

TEST(AudioOutput, ReleasingTheSinkFadesItToSilence) {
  DiskAudio disk(48000, 1);
  const auto values = testing::tone_values(300.0, 3.0, 48000, 1, 0.4);
  std::size_t cut_seen_at = 0;
  {
    auto output = AudioOutput::open();
    ASSERT_TRUE(output) << output.error().display();
    auto sink = output->create_sink();
    ASSERT_TRUE(sink);
    ASSERT_TRUE(sink->append(audio_of(values, 48000, 1)));
    wait_for_sound(disk, 4096);
    { auto released = std::move(*sink); }  // released here
    cut_seen_at = disk.frames();
    ASSERT_TRUE(poll_until([&] { return disk.frames() > cut_seen_at + 8192; }));
    wait_until_every_voice_is_freed(*output);
  }
  const auto written = disk.values();
  const std::size_t start = testing::first_sound(written);
  std::size_t played = 0;
  while (start + played < written.size() && played < values.size() &&
         written[start + played] == values[played] / 32768.0f) {
    ++played;
  }
  EXPECT_LT(played, values.size()) << "the sample played to its end";
  EXPECT_GE(played, 4096u);
  // The cut fades the tone out under its own level, then leaves exact silence.
  const std::size_t fade = audio::release_fade_frames(48000);
  for (std::size_t i = 0; i < fade && start + played + i < written.size(); ++i) {
    ASSERT_LE(std::fabs(written[start + played + i]), std::fabs(values[played + i] / 32768.0f))
        << "louder than the tone in its fade, at " << start + played + i;
  }
  for (std::size_t i = start + played + fade; i < written.size(); ++i) {
    ASSERT_EQ(written[i], 0.0f) << "sound after the cut, at " << i;
  }
}

TEST(AudioOutput, ConvertsRateAndChannels) {
  DiskAudio disk(48000, 2);
  const auto values = testing::tone_values(440.0, 0.5, 22050, 1, 0.4);
  {
    auto output = AudioOutput::open();
    ASSERT_TRUE(output) << output.error().display();
    auto sink = output->create_sink();
    ASSERT_TRUE(sink);
    ASSERT_TRUE(sink->append(audio_of(values, 22050, 1)));
    wait_for_sound(disk, 24000 + 4096);
  }
  const auto written = disk.values();
  std::size_t first = written.size(), last = 0, crossings = 0;
  for (std::size_t frame = 0; frame + 1 < written.size() / 2; ++frame) {
    const float left = written[2 * frame], right = written[2 * frame + 1];
    ASSERT_EQ(left, right) << "mono reaches both channels alike";
    if (std::fabs(left) > 0.01f) {
      first = std::min(first, frame);
      last = frame;
    }
    if (frame > 0 && written[2 * (frame - 1)] < 0.0f && left >= 0.0f) ++crossings;
  }
  ASSERT_LT(first, last);
  EXPECT_NEAR(static_cast<double>(last - first), 24000.0, 200.0);
  EXPECT_NEAR(static_cast<double>(crossings) * 48000.0 / static_cast<double>(last - first), 440.0,
              10.0);
}

TEST(AudioOutput, NoDeviceWithoutAnyBackend) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  auto output = AudioOutput::open();
  ASSERT_FALSE(output);
  EXPECT_TRUE(output.error().is<AudioOutputError::NoDevice>());
  EXPECT_EQ(output.error().display(), "NoDevice");
  EXPECT_EQ(output.error().debug(), "NoDevice");
}

TEST(AudioOutputError, BackendSpecificTexts) {
  const auto error = AudioOutputError(AudioOutputError::BackendSpecific{"the \"card\" fell off"});
  EXPECT_EQ(error.display(), "A backend-specific error has occurred: the \"card\" fell off");
  EXPECT_EQ(error.debug(), R"(BackendSpecific { description: "the \"card\" fell off" })");
}

TEST(AudioOutput, FreesEveryVoiceItCreated) {
  DiskAudio disk(48000, 2);
  auto output = AudioOutput::open();
  ASSERT_TRUE(output) << output.error().display();
  const auto audio = audio_of(testing::tone_values(440.0, 0.05, 48000, 2), 48000, 2);
  for (std::size_t round = 0; round < 3 * audio::kVoicePool; ++round) {
    auto sink = output->create_sink();
    ASSERT_TRUE(sink) << "round " << round << ": " << sink.error().display();
    ASSERT_TRUE(sink->append(audio));
  }
  EXPECT_LE(output->voices_in_memory(), audio::kVoicePool);
  // Every sink is gone: the audio thread hands each voice back, and none stays in memory. What
  // the output still holds when it goes, the mixer frees (see the mixer's own tests).
  wait_until_every_voice_is_freed(*output);
}

// A way to the server whose speakers' stream the test renders by hand, and whose microphone's
// stream never runs: a node the graph no longer schedules, which hands no voice back.
class StalledMicrophoneDevice final : public audio::OutputDevice {
 public:
  static constexpr audio::DeviceFormat kFormat{
      48000, {audio::Speaker::FrontLeft, audio::Speaker::FrontRight}};

  std::expected<std::optional<audio::OpenedStream>, AudioOutputError> open_stream(
      audio::Mixer& mixer, std::uint16_t period_frames, std::chrono::milliseconds) override {
    mixer.set_device(kFormat);
    speakers_ = &mixer;
    open_ = true;
    return audio::OpenedStream{kFormat, period_frames};
  }
  void start() override {}
  void quiet_stream(std::optional<std::uint16_t>) override { open_ = false; }
  bool stream_open() const override { return open_; }
  std::expected<void, AudioOutputError> open_microphone(audio::Mixer& mixer,
                                                        const audio::VirtualMicrophone&,
                                                        std::uint32_t rate) override {
    mixer.set_device({rate, {audio::Speaker::FrontLeft, audio::Speaker::FrontRight}});
    return {};
  }
  bool lost() const override { return false; }

  // One block of the speakers' stream; its loudest value.
  [[nodiscard]] float render_speakers() {
    std::vector<float> block(256 * 2);
    speakers_->render(block.data(), 256);
    float loudest = 0.0f;
    for (const float value : block) loudest = std::max(loudest, std::abs(value));
    return loudest;
  }

 private:
  audio::Mixer* speakers_ = nullptr;
  bool open_ = false;
};

// Every press takes a voice on the speakers and one on the virtual microphone. A microphone
// whose stream has stopped running keeps the voices it was given: once its pool is spent, the
// presses still sound on the speakers, at once (the outputs are independent).
TEST(AudioOutput, AStalledMicrophoneNeitherSilencesNorDelaysTheSpeakers) {
  auto device = std::make_unique<StalledMicrophoneDevice>();
  auto& stream = *device;
  AudioOutputOptions options;
  options.server = audio::AudioServer::PipeWire;
  options.microphone = audio::VirtualMicrophone{
      .name = "Tolva Sampler", .gain = 1.0f, .voice = std::nullopt, .voice_gain = 1.0f};
  auto output = AudioOutput::open_on(std::move(device), options);
  ASSERT_TRUE(output) << output.error().display();
  ASSERT_TRUE(output->microphone_open());
  const auto tone = audio_of(testing::tone_values(1000.0, 0.01, 48000, 2, 0.5), 48000, 2);
  for (int press = 0; press < 2 * static_cast<int>(audio::kVoicePool); ++press) {
    {
      auto sink = output->create_sink(SinkRoute::Both);
      ASSERT_TRUE(sink) << "press " << press << ": " << sink.error().display();
      ASSERT_TRUE(sink->append(tone)) << "press " << press;
      EXPECT_GT(stream.render_speakers(), 0.1f) << "press " << press << " is not heard";
    }  // released: the speakers hand its voice back after the declick
    (void)stream.render_speakers();
    output->collect_released();
  }
}

}  // namespace
}  // namespace tolva
