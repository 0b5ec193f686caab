// The channel map a file states (here a WAVE_FORMAT_EXTENSIBLE mask, written byte by byte so
// that it can also be contradictory), as loading reads it and as playing takes it.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mix/channel_layout.hpp"
#include "sound_bank/sample.hpp"
#include "temp_dir.hpp"

namespace tolva {
namespace {

using audio::Speaker;
using enum audio::Speaker;

void put16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>(value >> 8);
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value & 0xffff));
  put16(out, static_cast<std::uint16_t>(value >> 16));
}

// A 16-bit PCM WAVE_FORMAT_EXTENSIBLE file of `channels` channels, `frames` frames of small
// values, with `mask` as its dwChannelMask.
std::string extensible_wav(std::uint16_t channels, std::uint32_t mask, std::uint32_t frames = 480) {
  const std::uint32_t rate = 48000;
  const std::uint32_t data_bytes = frames * channels * 2;
  std::string out = "RIFF";
  put32(out, 4 + 8 + 40 + 8 + data_bytes);
  out += "WAVEfmt ";
  put32(out, 40);
  put16(out, 0xFFFE);  // WAVE_FORMAT_EXTENSIBLE
  put16(out, channels);
  put32(out, rate);
  put32(out, rate * channels * 2);
  put16(out, static_cast<std::uint16_t>(channels * 2));
  put16(out, 16);
  put16(out, 22);  // cbSize
  put16(out, 16);  // valid bits
  put32(out, mask);
  // KSDATAFORMAT_SUBTYPE_PCM
  put32(out, 0x00000001);
  put16(out, 0x0000);
  put16(out, 0x0010);
  out += std::string("\x80\x00\x00\xaa\x00\x38\x9b\x71", 8);
  out += "data";
  put32(out, data_bytes);
  for (std::uint32_t i = 0; i < frames * channels; ++i)
    put16(out, static_cast<std::uint16_t>(i % 100));
  return out;
}

TEST(ChannelMap, LoadingReadsTheLayoutAFileStates) {
  const struct {
    std::string name;
    std::uint16_t channels;
    std::uint32_t mask;
    std::vector<Speaker> played;  // the layout the mixer takes
  } cases[] = {
      {"5.1 with back surrounds",
       6,
       0x3F,
       {FrontLeft, FrontRight, FrontCenter, LowFrequency, BackLeft, BackRight}},
      {"5.1 with side surrounds",
       6,
       0x60F,
       {FrontLeft, FrontRight, FrontCenter, LowFrequency, SideLeft, SideRight}},
      {"quad as sides", 4, 0x603, {FrontLeft, FrontRight, SideLeft, SideRight}},
      {"left and centre", 2, 0x5, {FrontLeft, FrontCenter}},
      {"no mask: the standard order", 6, 0x0, audio::standard_layout(6)},
      {"more mask bits than channels: the standard order", 2, 0x3F, audio::standard_layout(2)},
      {"fewer mask bits than channels: the standard order", 6, 0x3, audio::standard_layout(6)},
      {"a position no standard names: the standard order", 2, 0x80000001,
       audio::standard_layout(2)},
      {"one channel is mono whatever its mask", 1, 0x8, {Mono}},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    const auto path = dir.write(c.name + ".wav", extensible_wav(c.channels, c.mask));
    auto sample = load_sample(path);
    ASSERT_TRUE(sample) << c.name << ": " << sample.error().display();
    ASSERT_EQ(sample->audio->channels, c.channels) << c.name;
    EXPECT_EQ(audio::usable_layout(sample->audio->layout, c.channels), c.played) << c.name;
  }
}

}  // namespace
}  // namespace tolva
