// The channel matrices against ITU-R BS.775-3 (Table 2, downmix equations): 3/2 -> 2/0 is
// L' = L + 0.7071 C + 0.7071 Ls, R' = R + 0.7071 C + 0.7071 Rs, the LFE left out; channels the
// output has are matched one to one. A mono output is the mean of the stereo fold, and a mono
// sample sounds from the centre where there is one, else from left and right at full level
// (which keeps what mono and stereo always did).

#include "mix/channel_layout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolva::audio {
namespace {

using enum Speaker;

constexpr float k3 = 0.70710678f;  // -3 dB
constexpr float k6 = 0.35355339f;  // -3 dB, then the mono mean's half

// Where the channels of an output of each count sound, as today's devices report them: SDL's
// order (SDL_audio.h), whose stereo a PipeWire stream reports too.
ChannelLayout output_layout(std::size_t channels) {
  const std::vector<ChannelLayout> orders = {
      {},
      {Mono},
      {FrontLeft, FrontRight},
      {FrontLeft, FrontRight, LowFrequency},
      {FrontLeft, FrontRight, BackLeft, BackRight},
      {FrontLeft, FrontRight, LowFrequency, BackLeft, BackRight},
      {FrontLeft, FrontRight, FrontCenter, LowFrequency, BackLeft, BackRight},
      {FrontLeft, FrontRight, FrontCenter, LowFrequency, BackCenter, SideLeft, SideRight},
      {FrontLeft, FrontRight, FrontCenter, LowFrequency, BackLeft, BackRight, SideLeft, SideRight},
  };
  return orders.at(channels);
}

struct LayoutCase {
  std::string name;
  std::size_t from;
  std::size_t to;
  std::vector<std::vector<float>> rows;  // output channel by output channel
};

// Sources in the common order for their count, outputs in SDL's:
//   1: M   2: L R   4: L R BL BR   6 (5.1): L R C LFE BL BR   8 (7.1): L R C LFE BL BR SL SR
const std::vector<LayoutCase> kCases = {
    {"mono onto mono", 1, 1, {{1}}},
    {"mono onto stereo", 1, 2, {{1}, {1}}},
    {"mono onto 5.1: the centre alone", 1, 6, {{0}, {0}, {1}, {0}, {0}, {0}}},
    {"mono onto 7.1: the centre alone", 1, 8, {{0}, {0}, {1}, {0}, {0}, {0}, {0}, {0}}},
    {"stereo onto mono: the mean", 2, 1, {{0.5f, 0.5f}}},
    {"stereo onto stereo", 2, 2, {{1, 0}, {0, 1}}},
    {"stereo onto 5.1", 2, 6, {{1, 0}, {0, 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {"stereo onto 7.1", 2, 8, {{1, 0}, {0, 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {"quad onto mono", 4, 1, {{0.5f, 0.5f, k6, k6}}},
    {"quad onto stereo: surrounds at -3 dB", 4, 2, {{1, 0, k3, 0}, {0, 1, 0, k3}}},
    {"quad onto 5.1: one to one",
     4,
     6,
     {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}},
    {"quad onto 7.1: one to one",
     4,
     8,
     {{1, 0, 0, 0},
      {0, 1, 0, 0},
      {0, 0, 0, 0},
      {0, 0, 0, 0},
      {0, 0, 1, 0},
      {0, 0, 0, 1},
      {0, 0, 0, 0},
      {0, 0, 0, 0}}},
    {"5.1 onto mono", 6, 1, {{0.5f, 0.5f, k3, 0, k6, k6}}},
    {"5.1 onto stereo: BS.775 3/2 -> 2/0", 6, 2, {{1, 0, k3, 0, k3, 0}, {0, 1, k3, 0, 0, k3}}},
    {"5.1 onto 5.1",
     6,
     6,
     {{1, 0, 0, 0, 0, 0},
      {0, 1, 0, 0, 0, 0},
      {0, 0, 1, 0, 0, 0},
      {0, 0, 0, 1, 0, 0},
      {0, 0, 0, 0, 1, 0},
      {0, 0, 0, 0, 0, 1}}},
    {"5.1 onto 7.1: the LFE kept, the surrounds on the back pair",
     6,
     8,
     {{1, 0, 0, 0, 0, 0},
      {0, 1, 0, 0, 0, 0},
      {0, 0, 1, 0, 0, 0},
      {0, 0, 0, 1, 0, 0},
      {0, 0, 0, 0, 1, 0},
      {0, 0, 0, 0, 0, 1},
      {0, 0, 0, 0, 0, 0},
      {0, 0, 0, 0, 0, 0}}},
    {"7.1 onto mono", 8, 1, {{0.5f, 0.5f, k3, 0, k6, k6, k6, k6}}},
    {"7.1 onto stereo: back and side surrounds at -3 dB",
     8,
     2,
     {{1, 0, k3, 0, k3, 0, k3, 0}, {0, 1, k3, 0, 0, k3, 0, k3}}},
    {"7.1 onto 5.1: sides join the back pair",
     8,
     6,
     {{1, 0, 0, 0, 0, 0, 0, 0},
      {0, 1, 0, 0, 0, 0, 0, 0},
      {0, 0, 1, 0, 0, 0, 0, 0},
      {0, 0, 0, 1, 0, 0, 0, 0},
      {0, 0, 0, 0, 1, 0, 1, 0},
      {0, 0, 0, 0, 0, 1, 0, 1}}},
    {"7.1 onto 7.1",
     8,
     8,
     {{1, 0, 0, 0, 0, 0, 0, 0},
      {0, 1, 0, 0, 0, 0, 0, 0},
      {0, 0, 1, 0, 0, 0, 0, 0},
      {0, 0, 0, 1, 0, 0, 0, 0},
      {0, 0, 0, 0, 1, 0, 0, 0},
      {0, 0, 0, 0, 0, 1, 0, 0},
      {0, 0, 0, 0, 0, 0, 1, 0},
      {0, 0, 0, 0, 0, 0, 0, 1}}},
};

TEST(ChannelLayout, MatricesFollowTheStandardsCoefficients) {
  for (const auto& c : kCases) {
    const auto matrix = ChannelMatrix::between(standard_layout(c.from), output_layout(c.to));
    ASSERT_EQ(matrix.inputs(), c.from) << c.name;
    ASSERT_EQ(matrix.outputs(), c.to) << c.name;
    ASSERT_EQ(c.rows.size(), c.to) << c.name;
    for (std::size_t to = 0; to < c.to; ++to) {
      ASSERT_EQ(c.rows[to].size(), c.from) << c.name;
      for (std::size_t from = 0; from < c.from; ++from) {
        EXPECT_NEAR(matrix.coefficient(to, from), c.rows[to][from], 1e-6)
            << c.name << ": output " << to << ", source " << from;
      }
    }
  }
}

TEST(ChannelLayout, TheLfeIsNeverFedFromMainChannelsAndKeptWhereTheOutputHasOne) {
  for (std::size_t from = 1; from <= 8; ++from) {
    const auto source = standard_layout(from);
    for (std::size_t to : {3u, 5u, 6u, 7u, 8u}) {
      const auto output = output_layout(to);
      const auto matrix = ChannelMatrix::between(source, output);
      for (std::size_t row = 0; row < to; ++row) {
        if (output[row] != LowFrequency) continue;
        for (std::size_t c = 0; c < from; ++c) {
          EXPECT_EQ(matrix.coefficient(row, c), source[c] == LowFrequency ? 1.0f : 0.0f)
              << from << " onto " << to << ", source " << c;
        }
      }
    }
  }
}

TEST(ChannelLayout, TheGainScalesEveryCoefficient) {
  const auto matrix = ChannelMatrix::between(standard_layout(6), output_layout(2), 0.5f);
  EXPECT_FLOAT_EQ(matrix.coefficient(0, 0), 0.5f);
  EXPECT_FLOAT_EQ(matrix.coefficient(0, 2), 0.5f * k3);
}

TEST(ChannelLayout, AStatedLayoutIsTakenOnlyWhenItIsUsable) {
  const struct {
    std::string name;
    std::vector<Speaker> stated;
    std::size_t channels;
    ChannelLayout expected;
  } cases[] = {
      {"nothing stated", {}, 6, standard_layout(6)},
      {"a usable statement",
       {FrontLeft, FrontRight, SideLeft, SideRight},
       4,
       {FrontLeft, FrontRight, SideLeft, SideRight}},
      {"more entries than channels", {FrontLeft, FrontRight, FrontCenter}, 2, standard_layout(2)},
      {"fewer entries than channels", {FrontLeft}, 2, standard_layout(2)},
      {"an unknown position", {FrontLeft, Unknown}, 2, standard_layout(2)},
      {"a position twice", {FrontLeft, FrontLeft}, 2, standard_layout(2)},
      {"mono among several", {Mono, FrontRight}, 2, standard_layout(2)},
      {"one channel is mono whatever it says", {LowFrequency}, 1, {Mono}},
      {"beyond eight channels the rest are unknown",
       {},
       10,
       {FrontLeft, FrontRight, FrontCenter, LowFrequency, BackLeft, BackRight, SideLeft, SideRight,
        Unknown, Unknown}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(usable_layout(c.stated, c.channels), c.expected) << c.name;
  }
}

TEST(ChannelLayout, AddsEachOutputValueInOneStep) {
  // Stereo onto mono gives the exact mean; a lone coefficient of 1 the exact value.
  const auto to_mono = ChannelMatrix::between(standard_layout(2), output_layout(1));
  const float in[] = {0.1f, 0.3f};
  float out[] = {0.25f};
  to_mono.add(out, in, 1);
  EXPECT_EQ(out[0], 0.25f + (0.1f + 0.3f) / 2.0f);
  const auto to_stereo = ChannelMatrix::between(standard_layout(1), output_layout(2));
  float both[] = {0.0f, 0.5f};
  to_stereo.add(both, in, 1);
  EXPECT_EQ(both[0], 0.1f);
  EXPECT_EQ(both[1], 0.5f + 0.1f);
}

}  // namespace
}  // namespace tolva::audio
