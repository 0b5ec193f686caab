// The virtual microphone through the whole program, on a private PipeWire server: recorded by
// its name as a call would record it, beside the speakers' null sink; each output at its own
// volume, each bank on the output it names, the user's voice in the microphone only, and the
// source gone with the sampler however it ends. On PulseAudio the sampler says what to do
// instead and plays on the speakers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config_text.hpp"
#include "sample_files.hpp"
#include "sampler_session.hpp"
#include "tone_listener.hpp"

namespace tolva::testing {
namespace {

using namespace std::chrono_literals;

// The node name the sampler gives its source: what a recording names it by.
constexpr const char* kSource = "tolva-sampler-microphone";

std::string with_outputs(const std::string& outputs, const std::vector<BankText>& banks) {
  return outputs + config_text(banks);
}

// Whether the server lists the source now; polls up to `bound` for it to be `listed` or not.
bool source_listed(const SoundServer& server, bool listed, std::chrono::milliseconds bound = 10s) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const auto sources = server.pactl({"list", "short", "sources"});
    const bool found = sources && sources->find(kSource) != std::string::npos;
    if (found == listed) return true;
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(100ms);
  }
}

double level_db(const std::vector<std::int16_t>& values, std::size_t stretch = 0) {
  const auto stretches = sounding_stretches(values);
  if (stretches.size() <= stretch) return -1000.0;
  return 20.0 * std::log10(rms_of(values, stretches[stretch]) / 32768.0);
}

// The lines the sampler prints when the voice has no source to come from.
constexpr const char* kNoVoiceSource =
    "SoundThread: there is no source for the voice but the virtual microphone itself; the voice "
    "is silent until one appears\n";
constexpr const char* kNoVoiceMic =
    "SoundThread: there is no source \"voice_mic\" for the voice; the voice is silent until it "
    "appears\n";

// Whether the recording ends in a second and more of silence: what the microphone carries once a
// play has ended, unless its voice feeds back into it.
bool ends_silent(const std::vector<Heard>& heard) {
  constexpr std::size_t kSecond = 50;  // 20 ms windows
  return heard.size() > kSecond &&
         std::all_of(heard.end() - kSecond, heard.end(),
                     [](Heard window) { return window == Heard::Silence; });
}

class VirtualMicrophone : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto started = session.start_server(ServerKind::PipeWire);
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(write_tone(session.dir.path() / "low.wav", SampleFormat::Wav, 440, 0.5, 48000, 1));
    ASSERT_TRUE(write_tone(session.dir.path() / "high.wav", SampleFormat::Wav, 880, 0.5, 48000, 1));
  }

  // A stand-in for the user's microphone: a source fed by a null sink that a player plays a long
  // high tone into (a loopback, as noise filters and echo cancellers make theirs). Returns the
  // remapping module's index, which unloading it takes.
  std::string add_stand_in(bool make_default) {
    ProcessOptions pactl_options;
    pactl_options.set_env = session.server->client_environment();
    const auto sink = run_to_end({"pactl", "load-module", "module-null-sink", "sink_name=voicebox"},
                                 pactl_options);
    EXPECT_EQ(sink.status, 0) << sink.err;
    const auto source = run_to_end({"pactl", "load-module", "module-remap-source",
                                    "master=voicebox.monitor", "source_name=voice_mic"},
                                   pactl_options);
    EXPECT_EQ(source.status, 0) << source.err;
    if (!std::filesystem::exists(session.dir.path() / "voice.wav")) {
      EXPECT_TRUE(
          write_tone(session.dir.path() / "voice.wav", SampleFormat::Wav, 880, 30, 48000, 1));
    }
    stand_in_player = std::make_unique<Process>(
        std::vector<std::string>{"paplay", "-d", "voicebox",
                                 (session.dir.path() / "voice.wav").string()},
        pactl_options);
    if (make_default) {
      const auto made = run_to_end({"pactl", "set-default-source", "voice_mic"}, pactl_options);
      EXPECT_EQ(made.status, 0) << made.err;
    }
    std::string index = source.out;
    while (!index.empty() && index.back() == '\n') index.pop_back();
    return index;
  }

  SamplerSession session;
  std::unique_ptr<Process> stand_in_player;
};

TEST_F(VirtualMicrophone,
       ARecordingOfTheMicrophoneByNameHearsAKeyAtItsVolumeAsTheSpeakersDoAtTheirs) {
  session.write_config(with_outputs(
      "outputs:\n  speakers: {volume: -10}\n  microphone: {name: Stream Mix, volume: 0}\n",
      {{.title = "Tone", .key = "t", .files = {"low.wav"}}}));
  auto sampler = session.start(session.options());
  ASSERT_TRUE(session.window) << sampler->err();
  ASSERT_TRUE(source_listed(*session.server, true)) << sampler->err();
  const auto listed = session.server->pactl({"list", "sources"});
  ASSERT_TRUE(listed);
  EXPECT_NE(listed->find("Description: Stream Mix"), std::string::npos) << *listed;

  auto microphone = session.server->capture(kCaptureRate, kCaptureChannels, kSource);
  auto speakers = session.server->capture(kCaptureRate, kCaptureChannels);
  session.x.type(*session.window, "t");
  ASSERT_TRUE(sampler->wait_for_out("Playing from bank Tone")) << sampler->err();
  ASSERT_TRUE(microphone->wait_for_frames(microphone->frames() + kCaptureRate));
  ASSERT_TRUE(speakers->wait_for_frames(speakers->frames() + kCaptureRate));
  EXPECT_EQ(session.close(*sampler), 0);
  EXPECT_EQ(sampler->err(), "");

  const auto heard_in_microphone = microphone->finish();
  const auto heard_on_speakers = speakers->finish();
  ASSERT_EQ(sounding_stretches(heard_in_microphone).size(), 1u)
      << describe(listen(heard_in_microphone));
  ASSERT_EQ(sounding_stretches(heard_on_speakers).size(), 1u)
      << describe(listen(heard_on_speakers));
  EXPECT_NEAR(level_db(heard_on_speakers) - level_db(heard_in_microphone), -10.0, 0.5);
}

TEST_F(VirtualMicrophone, EachBankSoundsOnlyOnTheOutputItNames) {
  session.write_config(with_outputs(
      "outputs:\n  microphone: {}\n",
      {{.title = "Cue", .key = "c", .files = {"low.wav"}, .more = {"output: speakers"}},
       {.title = "Call", .key = "m", .files = {"high.wav"}, .more = {"output: microphone"}}}));
  auto sampler = session.start(session.options());
  ASSERT_TRUE(session.window) << sampler->err();
  ASSERT_TRUE(source_listed(*session.server, true)) << sampler->err();
  auto microphone = session.server->capture(kCaptureRate, kCaptureChannels, kSource);
  auto speakers = session.server->capture(kCaptureRate, kCaptureChannels);
  for (const auto& [key, title] : {std::pair{"c", "Cue"}, std::pair{"m", "Call"}}) {
    session.x.type(*session.window, key);
    ASSERT_TRUE(sampler->wait_for_out(std::string("Playing from bank ") + title)) << sampler->err();
    ASSERT_TRUE(speakers->wait_for_frames(speakers->frames() + kCaptureRate));
  }
  ASSERT_TRUE(microphone->wait_for_frames(microphone->frames() + kCaptureRate / 4));
  EXPECT_EQ(session.close(*sampler), 0);
  EXPECT_EQ(sampler->err(), "");

  const auto in_microphone = listen(microphone->finish());
  const auto on_speakers = listen(speakers->finish());
  EXPECT_NE(std::ranges::count(on_speakers, Heard::Low), 0) << describe(on_speakers);
  EXPECT_EQ(std::ranges::count(on_speakers, Heard::High), 0) << describe(on_speakers);
  EXPECT_NE(std::ranges::count(in_microphone, Heard::High), 0) << describe(in_microphone);
  EXPECT_EQ(std::ranges::count(in_microphone, Heard::Low), 0) << describe(in_microphone);
}

TEST_F(VirtualMicrophone, TheVoiceIsHeardInTheMicrophoneAndNeverOnTheSpeakers) {
  (void)add_stand_in(true);
  // The source by its name, then the default source, in two launches one after the other. The
  // session manager may take a while to link a recorder: three seconds of recording hold the
  // voice whatever the wait.
  for (const std::string voice : {"voice_mic", "default"}) {
    SCOPED_TRACE(voice);
    session.write_config(
        with_outputs("outputs:\n  microphone: {voice: " + voice + ", voice_volume: -6}\n",
                     {{.title = "Tone", .key = "t", .files = {"low.wav"}}}));
    auto sampler = session.start(session.options());
    ASSERT_TRUE(session.window) << sampler->err();
    ASSERT_TRUE(source_listed(*session.server, true)) << sampler->err();
    auto microphone = session.server->capture(kCaptureRate, kCaptureChannels, kSource);
    auto speakers = session.server->capture(kCaptureRate, kCaptureChannels);
    ASSERT_TRUE(microphone->wait_for_frames(microphone->frames() + 3 * kCaptureRate));
    ASSERT_TRUE(speakers->wait_for_frames(speakers->frames() + 3 * kCaptureRate));
    EXPECT_EQ(session.close(*sampler), 0);
    EXPECT_EQ(sampler->err(), "");
    ASSERT_TRUE(source_listed(*session.server, false));

    const auto in_microphone = listen(microphone->finish());
    const auto on_speakers = listen(speakers->finish());
    // Whole, not in pieces: most of the three seconds.
    EXPECT_GT(std::ranges::count(in_microphone, Heard::High), 75) << describe(in_microphone);
    EXPECT_EQ(std::ranges::count(on_speakers, Heard::Silence),
              static_cast<std::ptrdiff_t>(on_speakers.size()))
        << describe(on_speakers);
  }
}

TEST_F(VirtualMicrophone, WithNoOtherSourceTheVoiceIsSilentSaysSoAndNeverFeedsBack) {
  // The default source is then the microphone itself: a voice taken from it would keep a play
  // sounding in it for ever.
  session.write_config(with_outputs("outputs:\n  microphone: {voice: default}\n",
                                    {{.title = "Tone", .key = "t", .files = {"low.wav"}}}));
  auto sampler = session.start(session.options());
  ASSERT_TRUE(session.window) << sampler->err();
  ASSERT_TRUE(source_listed(*session.server, true)) << sampler->err();
  ASSERT_TRUE(sampler->wait_for_err(kNoVoiceSource)) << sampler->err();
  auto microphone = session.server->capture(kCaptureRate, kCaptureChannels, kSource);
  session.x.type(*session.window, "t");
  ASSERT_TRUE(sampler->wait_for_out("Playing from bank Tone")) << sampler->err();
  ASSERT_TRUE(microphone->wait_for_frames(microphone->frames() + 3 * kCaptureRate));
  EXPECT_EQ(session.close(*sampler), 0);
  EXPECT_EQ(sampler->err(), kNoVoiceSource);

  const auto heard = microphone->finish();
  EXPECT_EQ(sounding_stretches(heard).size(), 1u) << describe(listen(heard));
  EXPECT_TRUE(ends_silent(listen(heard))) << describe(listen(heard));
}

TEST_F(VirtualMicrophone, OnceTheVoicesSourceIsGoneTheVoiceIsSilentAndNeverFeedsBack) {
  const std::string stand_in = add_stand_in(true);
  session.write_config(with_outputs("outputs:\n  microphone: {voice: default}\n",
                                    {{.title = "Tone", .key = "t", .files = {"low.wav"}}}));
  auto sampler = session.start(session.options());
  ASSERT_TRUE(session.window) << sampler->err();
  ASSERT_TRUE(source_listed(*session.server, true)) << sampler->err();
  auto microphone = session.server->capture(kCaptureRate, kCaptureChannels, kSource);
  ASSERT_TRUE(microphone->wait_for_frames(microphone->frames() + 2 * kCaptureRate));
  // The stand-in is unplugged: the default source is the microphone itself.
  ASSERT_TRUE(session.server->pactl({"unload-module", stand_in}));
  ASSERT_TRUE(sampler->wait_for_err(kNoVoiceSource)) << sampler->err();
  session.x.type(*session.window, "t");
  ASSERT_TRUE(sampler->wait_for_out("Playing from bank Tone")) << sampler->err();
  ASSERT_TRUE(microphone->wait_for_frames(microphone->frames() + 3 * kCaptureRate));
  EXPECT_EQ(session.close(*sampler), 0);
  EXPECT_EQ(sampler->err(), kNoVoiceSource);

  const auto heard = listen(microphone->finish());
  EXPECT_GT(std::ranges::count(heard, Heard::High), 25) << describe(heard);
  EXPECT_NE(std::ranges::count(heard, Heard::Low), 0) << describe(heard);
  EXPECT_TRUE(ends_silent(heard)) << describe(heard);
}

TEST_F(VirtualMicrophone, AVoiceSourceThatDoesNotExistIsNamedAndTakenOnceItAppears) {
  session.write_config(with_outputs("outputs:\n  microphone: {voice: voice_mic}\n",
                                    {{.title = "Tone", .key = "t", .files = {"low.wav"}}}));
  auto sampler = session.start(session.options());
  ASSERT_TRUE(session.window) << sampler->err();
  ASSERT_TRUE(source_listed(*session.server, true)) << sampler->err();
  ASSERT_TRUE(sampler->wait_for_err(kNoVoiceMic)) << sampler->err();
  auto microphone = session.server->capture(kCaptureRate, kCaptureChannels, kSource);
  ASSERT_TRUE(microphone->wait_for_frames(microphone->frames() + kCaptureRate));
  (void)add_stand_in(false);
  ASSERT_TRUE(microphone->wait_for_frames(microphone->frames() + 3 * kCaptureRate));
  EXPECT_EQ(session.close(*sampler), 0);
  EXPECT_EQ(sampler->err(), kNoVoiceMic);

  const auto heard = listen(microphone->finish());
  // Silent while the source is missing (not the default source instead), then the voice.
  EXPECT_EQ(heard.front(), Heard::Silence) << describe(heard);
  EXPECT_GT(std::ranges::count(heard, Heard::High), 75) << describe(heard);
}

TEST_F(VirtualMicrophone, TheSourceIsGoneOnceTheSamplerEndsAndOnceItIsKilled) {
  session.write_config(with_outputs("outputs:\n  microphone: {}\n",
                                    {{.title = "Tone", .key = "t", .files = {"low.wav"}}}));
  auto sampler = session.start(session.options());
  ASSERT_TRUE(session.window) << sampler->err();
  ASSERT_TRUE(source_listed(*session.server, true)) << sampler->err();
  EXPECT_EQ(session.close(*sampler), 0);
  EXPECT_TRUE(source_listed(*session.server, false));

  auto killed = session.start(session.options());
  ASSERT_TRUE(session.window) << killed->err();
  ASSERT_TRUE(source_listed(*session.server, true)) << killed->err();
  killed->signal(SIGKILL);
  (void)killed->wait();
  EXPECT_TRUE(source_listed(*session.server, false));
}

TEST(VirtualMicrophoneOnPulseAudio, TheSamplerSaysWhatToDoInsteadAndPlaysOnTheSpeakers) {
  SamplerSession session;
  const auto started = session.start_server(ServerKind::PulseAudio);
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(write_tone(session.dir.path() / "low.wav", SampleFormat::Wav, 440, 0.5, 48000, 1));
  session.write_config(with_outputs("outputs:\n  microphone: {}\n",
                                    {{.title = "Tone", .key = "t", .files = {"low.wav"}}}));
  auto speakers = session.server->capture(kCaptureRate, kCaptureChannels);
  auto sampler = session.start(session.options());
  ASSERT_TRUE(session.window) << sampler->err();
  session.x.type(*session.window, "t");
  ASSERT_TRUE(sampler->wait_for_out("Playing from bank Tone")) << sampler->err();
  ASSERT_TRUE(speakers->wait_for_frames(speakers->frames() + kCaptureRate));
  EXPECT_EQ(session.close(*sampler), 0);
  EXPECT_EQ(sampler->err(),
            "SoundThread: the virtual microphone \"Tolva Sampler\" cannot be made (A "
            "backend-specific error has occurred: only PipeWire's own API can offer a source); "
            "the sounds play on the speakers only. To send them into a call, use the loopback "
            "route in the README's section \"The virtual microphone\"\n");
  EXPECT_FALSE(sounding_stretches(speakers->finish()).empty());
}

}  // namespace
}  // namespace tolva::testing
