// The audio output against a private PulseAudio and a private PipeWire server, each with a null
// sink that is recorded.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "output/output.hpp"
#include "pipewire_server.hpp"
#include "process.hpp"
#include "pulse_server.hpp"
#include "sample_files.hpp"

namespace tolva {
namespace {

using testing::poll_until;

std::shared_ptr<const DecodedAudio> audio_of(std::vector<std::int16_t> values, int rate,
                                             int channels) {
  return std::make_shared<const DecodedAudio>(DecodedAudio{std::move(values),
                                                           static_cast<std::uint16_t>(channels),
                                                           static_cast<std::uint32_t>(rate),
                                                           {}});
}

using testing::ServerKind;

class AudioOutputAtServer : public ::testing::TestWithParam<ServerKind> {};

TEST_P(AudioOutputAtServer, PlaysAToneWholeAndUnchanged) {
  auto server = testing::SoundServer::start(GetParam());
  ASSERT_TRUE(server) << server.error();
  (*server)->use_in_this_process();
  auto capture = (*server)->capture(48000, 2);
  const auto values = testing::tone_values(1000.0, 0.5, 48000, 2, 0.4);
  {
    auto output = AudioOutput::open();
    ASSERT_TRUE(output) << output.error().display();
    auto sink = output->create_sink();
    ASSERT_TRUE(sink);
    ASSERT_TRUE(sink->append(audio_of(values, 48000, 2)));
    // A second recorded from the tone's first loud value on holds all of it.
    ASSERT_TRUE(poll_until([&] {
      const auto recorded = capture->values();
      const auto first_loud =
          std::find_if(recorded.begin(), recorded.end(),
                       [](std::int16_t value) { return std::abs(value) > 1000; });
      return recorded.end() - first_loud >= 2 * 48000;
    }));
  }
  const auto recorded = capture->finish();
  // Counted without timing: a late audio thread may leave gaps of silence, never lose sound.
  std::size_t loud = 0, crossings = 0;
  for (std::size_t frame = 1; frame < recorded.size() / 2; ++frame) {
    ASSERT_EQ(recorded[2 * frame], recorded[2 * frame + 1]);
    if (std::abs(recorded[2 * frame]) > 1000) ++loud;
    if (recorded[2 * (frame - 1)] < 0 && recorded[2 * frame] >= 0) ++crossings;
  }
  EXPECT_NEAR(static_cast<double>(crossings), 500.0, 15.0) << "0.5 s of 1000 Hz";
  EXPECT_NEAR(static_cast<double>(loud), 0.95 * 24000.0, 0.05 * 24000.0);
}

TEST_P(AudioOutputAtServer, TakesTheNativeWayOnPipeWireAndSdlsOnPulseAudio) {
  auto server = testing::SoundServer::start(GetParam());
  ASSERT_TRUE(server) << server.error();
  (*server)->use_in_this_process();
  unsetenv("SDL_AUDIODRIVER");
  auto output = AudioOutput::open();
  ASSERT_TRUE(output) << output.error().display();
  EXPECT_EQ(output->server(), GetParam() == ServerKind::PipeWire ? audio::AudioServer::PipeWire
                                                                 : audio::AudioServer::SdlChoice);
  EXPECT_EQ((*server)->streams(), 1u);
}

// Without a session manager nobody links a new stream to a sink: opening does not wait long,
// and leaves the stream being set up instead of giving it up; it runs once a session manager
// links it.
TEST(AudioOutput, PipeWireWithoutItsSessionManagerIsPendingUntilOneLinksTheStream) {
  auto server = testing::PipeWireServer::start();
  ASSERT_TRUE(server) << server.error();
  (*server)->stop();
  const auto started = (*server)->restart_without_session_manager();
  ASSERT_TRUE(started) << started.error();
  (*server)->use_in_this_process();
  const auto before = std::chrono::steady_clock::now();
  auto output = AudioOutput::open({.server = audio::AudioServer::PipeWire});
  ASSERT_TRUE(output) << output.error().display();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
  EXPECT_TRUE(output->pending());
  EXPECT_FALSE(output->stream_open());
  EXPECT_EQ(output->create_sink().error().display(), "NoDevice");

  const auto linked = (*server)->start_session_manager();
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_TRUE(poll_until([&] {
    auto opened = output->open_stream();
    return opened && !output->pending();
  }));
  EXPECT_TRUE(output->stream_open());
  EXPECT_EQ(output->format().sample_rate, 48000u);
  EXPECT_TRUE(output->create_sink());
}

// PipeWire's stream runs at the rate the graph runs at, so that the server does not convert it
// a second time; the output reports that rate.
TEST(AudioOutput, PipeWireStreamRunsAtTheGraphsOwnRate) {
  for (const int rate : {44100, 48000}) {
    auto server = testing::PipeWireServer::start({.rate = rate});
    ASSERT_TRUE(server) << server.error();
    (*server)->use_in_this_process();
    auto output = AudioOutput::open({.server = audio::AudioServer::PipeWire});
    ASSERT_TRUE(output) << output.error().display();
    EXPECT_FALSE(output->pending());
    EXPECT_EQ(output->format().sample_rate, static_cast<std::uint32_t>(rate));
    EXPECT_EQ(output->format().channels, 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, AudioOutputAtServer,
                         ::testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire),
                         [](const auto& server) { return testing::server_name(server.param); });

}  // namespace
}  // namespace tolva
