// Where an SDL output reports its channels to sound: SDL's order for each count (SDL_audio.h),
// which the mix builds its matrices onto.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "output/sdl_output_device.hpp"

namespace tolva::audio {
namespace {

using enum Speaker;

// Each row is checked twice, first as the bare list and then through a DeviceFormat built from it.
// The rows that break the pattern matter most: 5 channels have LowFrequency third and no
// FrontCenter, and 7 channels pair BackCenter with the two sides where 6 and 8 have BackLeft and
// BackRight.
TEST(SdlChannelPositions, FollowSdlsOrderForEachCount) {
  const struct {
    std::string name;
    std::size_t channels;
    ChannelLayout expected;
  } cases[] = {
      {"mono", 1, {Mono}},
      {"stereo", 2, {FrontLeft, FrontRight}},
      {"2.1", 3, {FrontLeft, FrontRight, LowFrequency}},
      {"quad", 4, {FrontLeft, FrontRight, BackLeft, BackRight}},
      {"4.1", 5, {FrontLeft, FrontRight, LowFrequency, BackLeft, BackRight}},
      {"5.1", 6, {FrontLeft, FrontRight, FrontCenter, LowFrequency, BackLeft, BackRight}},
      {"6.1",
       7,
       {FrontLeft, FrontRight, FrontCenter, LowFrequency, BackCenter, SideLeft, SideRight}},
      {"7.1",
       8,
       {FrontLeft, FrontRight, FrontCenter, LowFrequency, BackLeft, BackRight, SideLeft,
        SideRight}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sdl_channel_positions(c.channels), c.expected) << c.name;
    // DeviceFormat gets only a rate and the list, so its channel count has to come from the list's
    // length.
    const auto format = DeviceFormat(48000, sdl_channel_positions(c.channels));
    EXPECT_EQ(format.channels, c.channels) << c.name;
    EXPECT_EQ(format.layout(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tolva::audio
