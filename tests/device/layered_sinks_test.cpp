// The sinks that sound under the newest one, on a real output (SDL's disk driver).

#include "sound_thread/layered_sinks.hpp"

#include <gtest/gtest.h>

#include "disk_audio.hpp"
#include "process.hpp"

namespace tolva {
namespace {

TEST(LayeredSinks, KeepsAtMostItsBoundAndReleasesTheOldestBeyondIt) {
  testing::DiskAudio disk(48000, 1);
  auto output = AudioOutput::open();
  ASSERT_TRUE(output) << output.error().display();
  LayeredSinks layered;
  for (std::size_t i = 0; i < LayeredSinks::kMaxLayered + 9; ++i) {
    auto sink = output->create_sink();
    ASSERT_TRUE(sink);
    layered.push(std::move(*sink));
    EXPECT_EQ(layered.size(), std::min(i + 1, LayeredSinks::kMaxLayered));
  }
  // The nine oldest were released: the audio thread hands their voices back.
  EXPECT_TRUE(testing::poll_until([&] {
    output->collect_released();
    return output->voices_in_memory() == LayeredSinks::kMaxLayered;
  }));
  layered.clear();
  EXPECT_EQ(layered.size(), 0u);
  EXPECT_TRUE(testing::poll_until([&] {
    output->collect_released();
    return output->voices_in_memory() == 0;
  }));
}

}  // namespace
}  // namespace tolva
