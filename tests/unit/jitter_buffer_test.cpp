// The jitter buffer between a live input and an output on another clock: it starts once a whole
// input block and an output block wait, plays an input of larger blocks without gaps, waits
// again after running dry, drops the oldest values of an input that runs ahead, and keeps
// within full scale.

#include "mix/jitter_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tolva {
namespace {

constexpr std::size_t kInputBlock = 1024;  // values the input gives per cycle
constexpr std::size_t kOutputBlock = 256;  // values the output takes per cycle
using Buffer = JitterBuffer<16384, 2048>;

// Pushes one input block whose values count on from `next`.
void push_block(Buffer& buffer, float& next) {
  std::vector<float> block(kInputBlock);
  for (auto& value : block) value = next++;
  buffer.push(block.data(), block.size());
}

// The values count 1, 2, 3…; read at a gain of 2^-18 they stay below full scale and exactly
// what they were once scaled back, so that a gap or a repeat shows.
constexpr float kScale = 262144.0f;

// One output block, read from silence, each value scaled back.
std::vector<float> read_block(Buffer& buffer) {
  std::vector<float> out(kOutputBlock, 0.0f);
  buffer.add_into(out.data(), out.size(), 1.0f / kScale);
  for (auto& value : out) value *= kScale;
  return out;
}

bool silent(const std::vector<float>& block) {
  return std::ranges::all_of(block, [](float value) { return value == 0.0f; });
}

TEST(JitterBuffer, ItStartsOnlyOnceAWholeInputBlockAndAnOutputBlockWait) {
  Buffer buffer;
  float next = 1.0f;
  push_block(buffer, next);
  EXPECT_TRUE(silent(read_block(buffer)));  // 1024 waiting, 1280 needed
  push_block(buffer, next);
  EXPECT_FALSE(silent(read_block(buffer)));
}

TEST(JitterBuffer, AnInputOfLargerBlocksPlaysWithoutAGapOnceStarted) {
  // The input gives four output blocks' worth at once, each time just after the output has
  // taken the last of what waited, and every fifth block one output cycle late, as a capture on
  // another clock does. Read as soon as anything waits, a late block would leave a gap.
  Buffer buffer;
  float next = 1.0f;
  std::size_t silent_blocks = 0;
  std::size_t sounding_blocks = 0;
  float expected = 1.0f;
  for (int cycle = 0; cycle < 400; ++cycle) {
    const auto block = read_block(buffer);
    if (silent(block)) {
      ASSERT_EQ(sounding_blocks, 0u) << "a gap after the start, at cycle " << cycle;
      ++silent_blocks;
    } else {
      for (const float value : block) ASSERT_EQ(value, expected++) << "at cycle " << cycle;
      ++sounding_blocks;
    }
    const bool late = (cycle / 4) % 5 == 2;
    if (cycle % 4 == 3 && !late) push_block(buffer, next);
    if (cycle % 4 == 0 && cycle > 0 && ((cycle - 1) / 4) % 5 == 2) push_block(buffer, next);
  }
  EXPECT_LE(silent_blocks, 8u);  // the start: one input block and one output block
  EXPECT_GT(sounding_blocks, 390u);
}

TEST(JitterBuffer, AnInputThatRunsDryIsWaitedForAgainAsAtTheStart) {
  Buffer buffer;
  float next = 1.0f;
  push_block(buffer, next);
  push_block(buffer, next);
  for (int cycle = 0; cycle < 8; ++cycle) EXPECT_FALSE(silent(read_block(buffer))) << cycle;
  EXPECT_TRUE(silent(read_block(buffer)));  // dry
  push_block(buffer, next);                 // 1024 waiting again: not yet enough
  EXPECT_TRUE(silent(read_block(buffer)));
  push_block(buffer, next);
  EXPECT_FALSE(silent(read_block(buffer)));
}

TEST(JitterBuffer, AnInputThatRunsAheadLosesItsOldestValuesAndNeverLagsBehind) {
  // The input gives a whole block every output cycle, four times what the output takes.
  Buffer buffer;
  float next = 1.0f;
  std::vector<float> last;
  for (int cycle = 0; cycle < 200; ++cycle) {
    push_block(buffer, next);
    last = read_block(buffer);
  }
  // What is read lags the newest value by no more than what the buffer keeps ahead, its
  // backlog and the block just pushed.
  const float lag = (next - 1.0f) - last.back();
  EXPECT_GE(lag, 0.0f);
  EXPECT_LE(lag, static_cast<float>(kInputBlock + kOutputBlock + 2048 + kInputBlock));
  // Without the drops it would lag by three input blocks a cycle, 600 blocks in all.
  for (std::size_t i = 1; i < last.size(); ++i) EXPECT_EQ(last[i], last[i - 1] + 1.0f);
}

TEST(JitterBuffer, WhatItAddsStaysWithinFullScale) {
  JitterBuffer<64, 8> buffer;
  const std::vector<float> values(16, 0.75f);
  buffer.push(values.data(), values.size());
  buffer.push(values.data(), values.size());
  std::vector<float> out{0.5f, -0.5f, 0.0f, -1.0f};
  buffer.add_into(out.data(), out.size(), 1.0f);
  EXPECT_EQ(out, (std::vector<float>{1.0f, 0.25f, 0.75f, -0.25f}));
}

}  // namespace
}  // namespace tolva
