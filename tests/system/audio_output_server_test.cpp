// The audio output against a private PulseAudio server with a null sink that is recorded.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "audio/output.hpp"
#include "process.hpp"
#include "pulse_server.hpp"
#include "sample_files.hpp"

namespace tolva {
namespace {

using testing::poll_until;

std::shared_ptr<const DecodedAudio> audio_of(std::vector<std::int16_t> values, int rate,
                                             int channels) {
  return std::make_shared<const DecodedAudio>(DecodedAudio{
      std::move(values), static_cast<std::uint16_t>(channels), static_cast<std::uint32_t>(rate), {}});
}

TEST(AudioOutput, PlaysThroughPulseAudio) {
  auto server = testing::PulseServer::start();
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

}  // namespace
}  // namespace tolva
