// The sound worker's output against a private PulseAudio and a private PipeWire server: it
// closes its stream while quiet, and comes back when the server ends and starts again.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "process.hpp"
#include "console_capture.hpp"
#include "pipewire_server.hpp"
#include "pulse_server.hpp"
#include "sample_files.hpp"
#include "sound_thread/live_output.hpp"

namespace tolva {
namespace {

using namespace std::chrono_literals;
using testing::poll_until;
using testing::ServerKind;

class LiveOutputAtServer : public ::testing::TestWithParam<ServerKind> {};

// Quiet, the output leaves the server nothing to run: SDL's way closes its stream, PipeWire's
// pauses it (so that it runs again at once).
TEST_P(LiveOutputAtServer, AQuietOutputLeavesTheServerNoStreamToRunAndItsNextSinkSounds) {
  auto server = testing::SoundServer::start(GetParam());
  ASSERT_TRUE(server) << server.error();
  (*server)->use_in_this_process();
  auto output = LiveOutput::open();
  ASSERT_TRUE(output) << output.error().display();
  EXPECT_EQ((*server)->streams(), 1u);

  std::optional<AudioSink> current;
  auto sink = output->create_sink(current);
  ASSERT_TRUE(sink);
  current = std::move(*sink);
  EXPECT_FALSE(output->go_quiet()) << "a live sink may still sound";
  EXPECT_EQ((*server)->streams(), 1u);

  current.reset();
  // Once the audio thread has handed the released voice back, nothing is left to sound.
  ASSERT_TRUE(poll_until([&] { return output->go_quiet(); }));
  EXPECT_EQ(output->voices_in_memory(), 0u);
  EXPECT_EQ(output->state(), LiveOutput::State::Closed);
  EXPECT_TRUE(poll_until([&] { return (*server)->streams() == 0; }));

  auto capture = (*server)->capture(48000, 2);
  auto again = output->create_sink(current);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(output->state(), LiveOutput::State::Streaming);
  EXPECT_TRUE(poll_until([&] { return (*server)->streams() == 1; }));
  const auto tone = std::make_shared<const DecodedAudio>(
      DecodedAudio{testing::tone_values(1000.0, 0.3, 48000, 2, 0.4), 2, 48000, {}});
  ASSERT_TRUE(again->append(tone));
  output->sound_started(std::chrono::milliseconds(300));
  EXPECT_TRUE(poll_until([&] {
    const auto recorded = capture->values();
    return std::any_of(recorded.begin(), recorded.end(),
                       [](std::int16_t value) { return std::abs(value) > 1000; });
  })) << "the tone on the new stream was not heard";
}

TEST_P(LiveOutputAtServer, OpensTheOutputAgainWhenTheServerReturnsAndNotMoreOftenThanItsInterval) {
  auto server = testing::SoundServer::start(GetParam());
  ASSERT_TRUE(server) << server.error();
  (*server)->use_in_this_process();
  auto output = LiveOutput::open();
  ASSERT_TRUE(output) << output.error().display();
  std::optional<AudioSink> current;
  auto first = output->create_sink(current);
  ASSERT_TRUE(first);
  current = std::move(*first);

  (*server)->stop();
  // The output notices the loss on its own audio thread, a moment after the server ends; the
  // sink that played on it goes with the dead output.
  ASSERT_TRUE(poll_until([&] {
    auto sink = output->create_sink(current);
    if (sink) current = std::move(*sink);
    return !sink && sink.error().display() == "NoDevice";
  }));
  EXPECT_FALSE(current);
  EXPECT_EQ(output->voices_in_memory(), 0u);

  // A failed attempt has just been made: the next ones are refused at once, without waiting.
  const auto started = std::chrono::steady_clock::now();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto sink = output->create_sink(current);
    ASSERT_FALSE(sink);
    EXPECT_EQ(sink.error().display(), "NoDevice");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, LiveOutput::kRetryInterval);

  const auto restarted = (*server)->restart();
  ASSERT_TRUE(restarted) << restarted.error();
  std::this_thread::sleep_for(LiveOutput::kRetryInterval);
  auto again = output->create_sink(current);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(output->voices_in_memory(), 1u);
}

// A graph held at a larger quantum than the stream asks for plays it in those blocks; the output
// says so once, and keeps playing.
TEST(LiveOutput, SaysOnceWhenTheServerPlaysInLargerBlocksThanAskedFor) {
  auto server = testing::PipeWireServer::start();
  ASSERT_TRUE(server) << server.error();
  (*server)->use_in_this_process();
  testing::ProcessOptions options;
  options.set_env = (*server)->client_environment();
  const auto forced = testing::run_to_end(
      {"pw-metadata", "-n", "settings", "0", "clock.force-quantum", "1024"}, options);
  ASSERT_EQ(forced.status, 0) << forced.err;
  testing::ConsoleCapture console;
  auto output = LiveOutput::open({.server = audio::AudioServer::PipeWire});
  ASSERT_TRUE(output) << output.error().display();
  const auto tone = std::make_shared<const DecodedAudio>(
      DecodedAudio{testing::tone_values(1000.0, 0.1, 48000, 2, 0.4), 2, 48000, {}});
  for (int play = 0; play < 2; ++play) {
    std::optional<AudioSink> current;
    auto sink = output->create_sink(current);
    ASSERT_TRUE(sink) << sink.error().display();
    ASSERT_TRUE(sink->append(tone));
    output->sound_started(100ms);
    std::this_thread::sleep_for(300ms);
    output->report_period();
  }
  EXPECT_EQ(console.err(),
            std::vector<std::string>{
                "SoundThread: the sound server plays in periods of 1024 frames, not the 128 asked "
                "for"});
}

INSTANTIATE_TEST_SUITE_P(Servers, LiveOutputAtServer,
                         ::testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire),
                         [](const auto& server) { return testing::server_name(server.param); });

}  // namespace
}  // namespace tolva
