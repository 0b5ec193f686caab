// A bank's `volume` through the whole program: the same sample played from a bank at 0 dB and
// from one at -12 dB, recorded at a private sound server's null sink.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "config_text.hpp"
#include "sample_files.hpp"
#include "sampler_session.hpp"
#include "tone_listener.hpp"

namespace tolva::testing {
namespace {

using namespace std::chrono_literals;

TEST(BankVolume, ABankAtMinus12DbSounds12DbBelowTheSameSampleAt0Db) {
  SamplerSession session;
  const auto started = session.start_server();
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(
      write_tone(session.dir.path() / "tone.wav", SampleFormat::Wav, 440, 0.5, 48000, 1, 0.5));
  session.write_config(config_text(
      {{.title = "Full", .key = "f", .files = {"tone.wav"}},
       {.title = "Quiet", .key = "q", .files = {"tone.wav"}, .more = {"volume: -12"}}}));

  // Recording starts before the sampler does, so the first tone cannot begin ahead of it.
  auto capture = session.server->capture(kCaptureRate, kCaptureChannels);
  auto sampler = session.start(session.options());
  ASSERT_TRUE(session.window) << sampler->err();
  session.x.type(*session.window, "f");
  ASSERT_TRUE(sampler->wait_for_out("Playing from bank Full")) << sampler->err();
  // The target is counted from the frames recorded so far: kCaptureRate more frames are one more
  // second. That lets the tone end and leaves silence before the second key, without which the two
  // tones would merge into one stretch.
  ASSERT_TRUE(capture->wait_for_frames(capture->frames() + kCaptureRate));
  session.x.type(*session.window, "q");
  ASSERT_TRUE(sampler->wait_for_out("Playing from bank Quiet")) << sampler->err();
  ASSERT_TRUE(capture->wait_for_frames(capture->frames() + kCaptureRate));
  EXPECT_EQ(session.close(*sampler), 0);

  const auto values = capture->finish();
  const auto stretches = sounding_stretches(values);
  // An assertion rather than an expectation, since stretches[1] is read below.
  ASSERT_EQ(stretches.size(), 2u) << describe(listen(values));
  const double full = rms_of(values, stretches[0]);
  const double quiet = rms_of(values, stretches[1]);
  ASSERT_GT(full, 1000.0);
  // A drop of 12 dB is an amplitude ratio of 10^(-12/20), about 0.251; the tolerance of 0.5 dB
  // accepts ratios from about 0.237 to 0.266.
  EXPECT_NEAR(20.0 * std::log10(quiet / full), -12.0, 0.5);
  EXPECT_EQ(sampler->err(), "");
}

}  // namespace
}  // namespace tolva::testing
