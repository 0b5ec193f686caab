// The sound worker's output against a private PulseAudio and a private PipeWire server: it keeps
// a sink that sleeps awake while quiet, waits for a stream that the server sets up late, and
// comes back when the server ends and starts again.

#include "sound_thread/live_output.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console_capture.hpp"
#include "pipewire_server.hpp"
#include "process.hpp"
#include "pulse_server.hpp"
#include "sample_files.hpp"
#include "sound_thread/sound_thread.hpp"
#include "temp_dir.hpp"
#include "tone_listener.hpp"

namespace tolva {
namespace {

using namespace std::chrono_literals;
using testing::poll_until;
using testing::ServerKind;

class LiveOutputAtServer : public ::testing::TestWithParam<ServerKind> {};

// Whether `capture` has recorded a loud value by now.
bool heard_sound(const testing::PulseCapture& capture) {
  const auto recorded = capture.values();
  return std::any_of(recorded.begin(), recorded.end(),
                     [](std::int16_t value) { return std::abs(value) > 1000; });
}

// The sink `out` is suspended after 1 s without a running stream, as a desktop suspends a real
// device. Quiet, the output keeps its stream running, so the sink stays awake and the next sound
// waits for no resume; an output that stops its stream while quiet (as it once did) lets the sink
// sleep, which shows that this sink does sleep.
TEST_P(LiveOutputAtServer, AQuietOutputKeepsASinkThatSleepsAwakeAndItsNextSinkSounds) {
  auto server = testing::SoundServer::start(GetParam(), {.suspend_after_seconds = 1});
  ASSERT_TRUE(server) << server.error();
  (*server)->use_in_this_process();
  const struct {
    bool stop_when_quiet;
    bool sink_sleeps;
  } cases[] = {{false, false}, {true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stop_when_quiet ? "stops when quiet" : "keeps running when quiet");
    auto output = LiveOutput::open({.stop_when_quiet = c.stop_when_quiet});
    ASSERT_TRUE(output) << output.error().display();
    EXPECT_EQ((*server)->streams(), 1u);

    std::optional<AudioSink> current;
    auto sink = output->create_sink(current);
    ASSERT_TRUE(sink);
    current = std::move(*sink);
    EXPECT_FALSE(output->go_quiet()) << "a live sink may still sound";

    current.reset();
    // Once the audio thread has handed the released voice back, nothing is left to sound.
    ASSERT_TRUE(poll_until([&] { return output->go_quiet(); }));
    EXPECT_EQ(output->voices_in_memory(), 0u);
    EXPECT_EQ(output->state(), LiveOutput::State::Quiet);
    std::this_thread::sleep_for(3s);  // three times the sink's suspend time-out
    EXPECT_EQ((*server)->sink_state() == "SUSPENDED", c.sink_sleeps) << (*server)->sink_state();
    EXPECT_EQ((*server)->streams(), c.sink_sleeps ? 0u : 1u);

    auto capture = (*server)->capture(48000, 2);
    auto again = output->create_sink(current);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(output->state(), LiveOutput::State::Streaming);
    const auto tone = std::make_shared<const DecodedAudio>(
        DecodedAudio{testing::tone_values(1000.0, 0.3, 48000, 2, 0.4), 2, 48000, {}});
    ASSERT_TRUE(again->append(tone));
    output->sound_started(std::chrono::milliseconds(300));
    EXPECT_TRUE(poll_until([&] { return heard_sound(*capture); }))
        << "the tone after the quiet spell was not heard";
  }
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
  // The new output may come up Pending, while the session manager that has just started links
  // its stream.
  std::optional<AudioSink> again;
  EXPECT_TRUE(poll_until([&] {
    auto sink = output->create_sink(current);
    if (sink) again = std::move(*sink);
    return again.has_value();
  }));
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

// A session manager that links the stream late (as a sink slow to resume starts it late): the
// worker starts anyway and says once that the output is not there yet; a play that waits longer
// than LiveOutput::kPlayWaitsAtMost is dropped and said, and one that comes while the output is
// still being set up sounds once it runs.
TEST(LiveOutput, PlaysWaitForAStreamStillBeingSetUpAndOnlyTooLateOnesAreDropped) {
  auto server = testing::PipeWireServer::start();
  ASSERT_TRUE(server) << server.error();
  (*server)->stop();
  const auto started = (*server)->restart_without_session_manager();
  ASSERT_TRUE(started) << started.error();
  (*server)->use_in_this_process();
  setenv("TOLVA_AUDIO", "pipewire", 1);
  testing::TempDir dir;
  const auto tone = dir.path() / "tone.wav";
  ASSERT_TRUE(testing::write_tone(tone, testing::SampleFormat::Wav, 1000.0, 3.0, 48000, 2, 0.5));
  Config config;
  BankConfig bank;
  bank.title = "Tone";
  bank.samples = {{"tone.wav", tone}};
  config.banks.push_back(bank);

  testing::ConsoleCapture console;
  auto thread = SoundThread::start(config);
  const std::string not_yet =
      "SoundThread: the sound output is not there yet; it goes on being set up, and a play waits "
      "up to 3 s for it";
  ASSERT_TRUE(poll_until([&] { return !console.err().empty(); })) << "nothing said";
  EXPECT_EQ(console.err(), std::vector<std::string>{not_yet});

  send_play_bank(thread.sender(), 0);
  std::this_thread::sleep_for(LiveOutput::kPlayWaitsAtMost + 1s);
  EXPECT_EQ(
      console.err(),
      (std::vector<std::string>{
          not_yet, "SoundThread: Dropping play_bank 0: the sound output did not come within 3 s"}));

  send_play_bank(thread.sender(), 0);
  const auto linked = (*server)->start_session_manager();
  ASSERT_TRUE(linked) << linked.error();
  auto capture = (*server)->capture(48000, 2);
  EXPECT_TRUE(poll_until([&] { return heard_sound(*capture); }))
      << "the play that waited for the output was not heard";
  EXPECT_TRUE(std::move(thread).stop());
  EXPECT_EQ(console.err().size(), 2u) << "the play that waited was dropped";
  unsetenv("TOLVA_AUDIO");
}

// A bank of `tone` alone, titled `title`.
BankConfig tone_bank(const std::string& title, const std::filesystem::path& tone) {
  BankConfig bank;
  bank.title = title;
  bank.samples = {{tone.filename().string(), tone}};
  return bank;
}

// Presses made while the session manager has not linked the stream yet all sound once it runs,
// in the order they were made, each said.
TEST(LiveOutput, PlaysMadeWhileTheStreamIsSetUpSoundInTheOrderTheyCame) {
  auto server = testing::PipeWireServer::start();
  ASSERT_TRUE(server) << server.error();
  (*server)->stop();
  const auto started = (*server)->restart_without_session_manager();
  ASSERT_TRUE(started) << started.error();
  (*server)->use_in_this_process();
  setenv("TOLVA_AUDIO", "pipewire", 1);
  testing::TempDir dir;
  Config config;
  for (const std::string title : {"First", "Second", "Third"}) {
    const auto tone = dir.path() / (title + ".wav");
    ASSERT_TRUE(testing::write_tone(tone, testing::SampleFormat::Wav, 1000.0, 0.2, 48000, 2, 0.5));
    config.banks.push_back(tone_bank(title, tone));
  }

  testing::ConsoleCapture console;
  auto thread = SoundThread::start(config);
  ASSERT_TRUE(poll_until([&] { return !console.err().empty(); })) << "nothing said";
  for (std::size_t bank = 0; bank < config.banks.size(); ++bank) {
    send_play_bank(thread.sender(), bank);
  }
  const auto linked = (*server)->start_session_manager();
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_TRUE(poll_until([&] { return console.out().size() >= 3; })) << console.out().size();
  EXPECT_TRUE(std::move(thread).stop());
  const auto sample = [&](const std::string& title) {
    return (dir.path() / title).string() + ".wav";
  };
  EXPECT_EQ(console.out(),
            (std::vector<std::string>{"Playing from bank First, the sample " + sample("First"),
                                      "Playing from bank Second, the sample " + sample("Second"),
                                      "Playing from bank Third, the sample " + sample("Third")}));
  EXPECT_EQ(console.err().size(), 1u) << "a play was dropped";
  unsetenv("TOLVA_AUDIO");
}

// The pitch of the left channel of `values`, in Hz: from the periods between its rising zero
// crossings, those near the median alone. The recording passes the server's own resampler when
// the graph runs at another rate than it records at, which drops a millisecond now and then; a
// period cut by such a gap says nothing of the pitch.
double pitch_of(const std::vector<std::int16_t>& values) {
  std::vector<std::size_t> periods;
  std::optional<std::size_t> last;
  for (std::size_t frame = 1; frame < values.size() / testing::kCaptureChannels; ++frame) {
    const auto before = values[(frame - 1) * testing::kCaptureChannels];
    const auto now = values[frame * testing::kCaptureChannels];
    if (before >= 0 || now < 0) continue;
    if (last) periods.push_back(frame - *last);
    last = frame;
  }
  if (periods.empty()) return 0.0;
  std::vector<std::size_t> sorted = periods;
  std::ranges::nth_element(sorted, sorted.begin() + sorted.size() / 2);
  const double median = static_cast<double>(sorted[sorted.size() / 2]);
  double sum = 0.0;
  std::size_t counted = 0;
  for (const std::size_t period : periods) {
    if (std::abs(static_cast<double>(period) - median) > median / 4) continue;
    sum += static_cast<double>(period);
    ++counted;
  }
  return testing::kCaptureRate * static_cast<double>(counted) / sum;
}

// The server moves the graph to another rate while a loop plays: the stream, whose sounds were
// prepared for the rate before, goes silent, the output is opened afresh at the new rate, and the
// loop plays on at its own pitch.
TEST(LiveOutput, ALoopComesBackAtItsPitchAfterTheServerChangesItsRate) {
  auto server = testing::PipeWireServer::start();
  ASSERT_TRUE(server) << server.error();
  (*server)->use_in_this_process();
  setenv("TOLVA_AUDIO", "pipewire", 1);
  testing::TempDir dir;
  const auto tone = dir.path() / "tone.wav";
  ASSERT_TRUE(testing::write_tone(tone, testing::SampleFormat::Wav, 1000.0, 1.0, 48000, 2, 0.5));
  Config config;
  config.banks.push_back(tone_bank("Loop", tone));
  config.banks.back().loop = true;

  testing::ConsoleCapture console;
  auto thread = SoundThread::start(config);
  auto before = (*server)->capture(testing::kCaptureRate, testing::kCaptureChannels);
  send_play_bank(thread.sender(), 0);
  ASSERT_TRUE(poll_until([&] { return heard_sound(*before); })) << "the loop was not heard";
  ASSERT_TRUE(before->wait_for_frames(before->frames() + testing::kCaptureRate / 2));
  EXPECT_NEAR(pitch_of(before->finish()), 1000.0, 5.0);

  testing::ProcessOptions client;
  client.set_env = (*server)->client_environment();
  const auto forced = testing::run_to_end(
      {"pw-metadata", "-n", "settings", "0", "clock.force-rate", "44100"}, client);
  ASSERT_EQ(forced.status, 0) << forced.err;
  std::this_thread::sleep_for(2s);  // the output opened afresh, and the loop on it
  auto after = (*server)->capture(testing::kCaptureRate, testing::kCaptureChannels);
  ASSERT_TRUE(poll_until([&] { return heard_sound(*after); })) << "the loop did not come back";
  ASSERT_TRUE(after->wait_for_frames(after->frames() + testing::kCaptureRate));
  EXPECT_NEAR(pitch_of(after->finish()), 1000.0, 5.0);
  EXPECT_TRUE(std::move(thread).stop());
  unsetenv("TOLVA_AUDIO");
}

INSTANTIATE_TEST_SUITE_P(Servers, LiveOutputAtServer,
                         ::testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire),
                         [](const auto& server) { return testing::server_name(server.param); });

}  // namespace
}  // namespace tolva
