// The jitter buffer between a live input and an output on another clock: it starts once a whole
// input block and an output block wait, plays an input of larger blocks without gaps, waits
// again after running dry, skips the oldest values of an input that runs ahead, follows an
// input on another clock for an hour without a gap or a drop, lets its start level fall back
// once large blocks stop, and hands on only finite, normal values within full scale.

#include "mix/jitter_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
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

// The values count 1, 2, 3…; read at a gain of 2^-18 they stay below full scale and, scaled
// back, show a gap or a repeat as a step far from one (the resampler's ratio stays within
// 0.5 % of one, and the interpolation of a straight line is that line).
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

bool counts_on(float from, float to) {
  return to - from > 0.97f && to - from < 1.03f;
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
  float last = 0.0f;
  for (int cycle = 0; cycle < 400; ++cycle) {
    const auto block = read_block(buffer);
    if (silent(block)) {
      ASSERT_EQ(sounding_blocks, 0u) << "a gap after the start, at cycle " << cycle;
      ++silent_blocks;
    } else {
      // The first block fades in from silence.
      if (sounding_blocks > 0) {
        ASSERT_TRUE(counts_on(last, block.front())) << "at cycle " << cycle;
        for (std::size_t i = 1; i < block.size(); ++i) {
          ASSERT_TRUE(counts_on(block[i - 1], block[i])) << "at cycle " << cycle << ", " << i;
        }
      }
      last = block.back();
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

TEST(JitterBuffer, AnInputThatRunsDryFadesOutInsteadOfBreakingOff) {
  JitterBuffer<16384, 2048> buffer;
  const std::vector<float> loud(kInputBlock, 0.5f);
  buffer.push(loud.data(), loud.size());
  buffer.push(loud.data(), loud.size());
  std::vector<float> heard;
  for (int cycle = 0; cycle < 10; ++cycle) {
    std::vector<float> out(kOutputBlock, 0.0f);
    buffer.add_into(out.data(), out.size(), 1.0f);
    heard.insert(heard.end(), out.begin(), out.end());
  }
  ASSERT_EQ(heard.back(), 0.0f);
  // Neither the start nor the end jumps: no step between two values is larger than a fade's.
  float largest_step = heard.front();
  for (std::size_t i = 1; i < heard.size(); ++i) {
    largest_step = std::max(largest_step, std::fabs(heard[i] - heard[i - 1]));
  }
  EXPECT_LT(largest_step, 0.5f / 100.0f);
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
  // Without the skips it would lag by three input blocks a cycle, 600 blocks in all. Across a
  // skip the values cross-fade from the old place to the new one, still rising.
  for (std::size_t i = 1; i < last.size(); ++i) EXPECT_GT(last[i], last[i - 1]);
}

TEST(JitterBuffer, WhatItAddsStaysWithinFullScale) {
  JitterBuffer<64, 32> buffer;
  const std::vector<float> values(16, 0.75f);
  buffer.push(values.data(), values.size());
  buffer.push(values.data(), values.size());
  std::vector<float> fade_in(4, 0.0f);
  buffer.add_into(fade_in.data(), fade_in.size(), 1.0f);
  std::vector<float> out{0.5f, -0.5f, 0.0f, -1.0f};
  buffer.add_into(out.data(), out.size(), 1.0f);
  EXPECT_EQ(out, (std::vector<float>{1.0f, 0.25f, 0.75f, -0.25f}));
}

TEST(JitterBuffer, WhatItAddsIsFiniteAndNormalWhateverTheInputGives) {
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  constexpr float kDenormal = std::numeric_limits<float>::denorm_min() * 64.0f;
  const std::vector<std::vector<float>> inputs{
      {std::numeric_limits<float>::quiet_NaN(), 0.25f},
      {kInfinity, -0.25f},
      {-kInfinity, 0.25f},
      {kDenormal, 0.25f},
      {4.0f, -4.0f},
  };
  for (const auto& pattern : inputs) {
    JitterBuffer<1024, 256, 2> buffer;
    std::vector<float> block;
    for (int i = 0; i < 64; ++i) block.insert(block.end(), pattern.begin(), pattern.end());
    for (int push = 0; push < 4; ++push) buffer.push(block.data(), block.size());
    std::size_t sounding = 0;
    for (int cycle = 0; cycle < 4; ++cycle) {
      // What the output already holds may sit a denormal away from what the voice adds.
      std::vector<float> out(64, cycle % 2 == 0 ? -kDenormal : 1e-38f);
      buffer.add_into(out.data(), out.size(), 1.0f);
      for (const float value : out) {
        ASSERT_TRUE(std::isfinite(value)) << pattern[0];
        ASSERT_TRUE(value == 0.0f || std::isnormal(value)) << pattern[0] << " gave " << value;
        ASSERT_LE(std::fabs(value), 1.0f) << pattern[0];
        if (value != 0.0f) ++sounding;
      }
    }
    EXPECT_GT(sounding, 0u) << pattern[0];
  }
}

// An input on a clock `ppm` parts per million off the output's, mono, in 128-frame blocks out
// (the microphone's own). The input counts its frames in a ramp that wraps every 65 536 frames;
// each output value then says which input frame it plays, and the last of each block how far
// behind the input it is (the latency, in frames).
struct Figures {
  std::size_t gaps = 0;   // the output stalled, fell silent or went back
  std::size_t drops = 0;  // the output jumped ahead
  double start = 0.0;     // latency, in frames, once started
  double least = std::numeric_limits<double>::max();
  double most = 0.0;
  double last = 0.0;
  // The latency averaged over each second: over the first, and the least and most of any.
  double first_second = 0.0;
  double least_second = std::numeric_limits<double>::max();
  double most_second = 0.0;
};

constexpr std::size_t kRate = 48000;
constexpr std::size_t kDriftOut = 128;
constexpr std::size_t kWrap = 65536;
constexpr float kStep = 1.0f / 131072.0f;

class TwoClocks {
 public:
  explicit TwoClocks(double ppm) : speed_(1.0 + ppm * 1e-6) {}

  // Runs both sides until `seconds`, the input in blocks of `in_block` frames. The figures
  // count from the first run's start, the least and most latency from `figures_from`.
  void run_until(double seconds, std::size_t in_block, double figures_from = 0.0) {
    const double in_period = static_cast<double>(in_block) / (kRate * speed_);
    if (next_in_ == 0.0) next_in_ = 0.37 * in_period;
    while (next_out_ < seconds) {
      if (next_in_ <= next_out_) {
        for (std::size_t i = 0; i < in_block; ++i) {
          block_[i] = static_cast<float>(((pushed_ + i) & (kWrap - 1)) + 1) * kStep;
        }
        buffer_->push(block_.data(), in_block);
        pushed_ += in_block;
        next_in_ += in_period;
        continue;
      }
      next_out_ += static_cast<double>(kDriftOut) / kRate;
      out_.fill(0.0f);
      buffer_->add_into(out_.data(), out_.size(), 1.0f);
      check_block(next_out_ >= figures_from);
    }
  }

  const Figures& figures() const { return figures_; }

 private:
  void check_block(bool counted) {
    if (blocks_sounding_ == 0 && out_.back() == 0.0f) return;
    if (++blocks_sounding_ == 1) {  // the fade in
      previous_ = out_.back();
      return;
    }
    for (const float value : out_) {
      const float steps = (value - previous_) / kStep;
      previous_ = value;
      if (value > static_cast<float>(kWrap - 6) * kStep) near_wrap_ = 8;
      if (near_wrap_ > 0) {
        --near_wrap_;
        continue;
      }
      const bool gap = steps < 0.5f;
      const bool drop = steps > 1.5f;
      if ((gap || drop) && !in_fault_) ++(gap ? figures_.gaps : figures_.drops);
      in_fault_ = gap || drop;
    }
    if (near_wrap_ > 0) return;
    const double playing = static_cast<double>(out_.back()) / kStep - 1.0;
    double latency = static_cast<double>((pushed_ - 1) & (kWrap - 1)) - playing;
    if (latency < 0.0) latency += kWrap;
    if (blocks_sounding_ == 2) figures_.start = latency;
    figures_.last = latency;
    if (!counted) return;
    figures_.least = std::min(figures_.least, latency);
    figures_.most = std::max(figures_.most, latency);
    second_sum_ += latency;
    if (++second_blocks_ < kRate / kDriftOut) return;
    const double mean = second_sum_ / static_cast<double>(second_blocks_);
    if (figures_.first_second == 0.0) figures_.first_second = mean;
    figures_.least_second = std::min(figures_.least_second, mean);
    figures_.most_second = std::max(figures_.most_second, mean);
    second_sum_ = 0.0;
    second_blocks_ = 0;
  }

  double speed_;
  std::unique_ptr<JitterBuffer<16384, 4096>> buffer_ =
      std::make_unique<JitterBuffer<16384, 4096>>();
  double next_in_ = 0.0;
  double next_out_ = 0.0;
  std::uint64_t pushed_ = 0;
  std::array<float, 4096> block_{};
  std::array<float, kDriftOut> out_{};
  std::size_t blocks_sounding_ = 0;
  float previous_ = 0.0f;
  int near_wrap_ = 0;
  bool in_fault_ = false;
  double second_sum_ = 0.0;
  std::size_t second_blocks_ = 0;
  Figures figures_;
};

// An hour of both clocks; under AddressSanitizer, which runs the loop some ten times slower, ten
// minutes: without the resampler every drift here has run dry or dropped values within 213 s.
#ifdef __SANITIZE_ADDRESS__
constexpr double kSimulated = 600.0;
#else
constexpr double kSimulated = 3600.0;
#endif

TEST(JitterBuffer, AVoiceOnAnotherClockPlaysAnHourWithoutAGapOrADropAndKeepsItsLatency) {
  // 256-frame blocks in: a USB microphone's graph.
  constexpr std::size_t kIn = 256;
  for (const double ppm : {0.0, 50.0, -50.0, 100.0, -100.0, 200.0, -200.0}) {
    TwoClocks clocks(ppm);
    clocks.run_until(kSimulated, kIn);
    const auto& figures = clocks.figures();
    std::printf(
        "%+4.0f ppm: %zu gaps, %zu drops; latency in frames %.0f to %.0f, %.0f at the start; "
        "averaged over each second %.0f to %.0f, %.0f over the first\n",
        ppm, figures.gaps, figures.drops, figures.least, figures.most, figures.start,
        figures.least_second, figures.most_second, figures.first_second);
    EXPECT_EQ(figures.gaps, 0u) << ppm;
    EXPECT_EQ(figures.drops, 0u) << ppm;
    // Each block's latency swings by an input block as blocks arrive; averaged over a second
    // it stays within one block of where it started.
    EXPECT_GE(figures.least_second, figures.first_second - kIn) << ppm;
    EXPECT_LE(figures.most_second, figures.first_second + kIn) << ppm;
  }
}

TEST(JitterBuffer, TheStartLevelFallsBackOnceLargeBlocksStop) {
  // A second of large blocks (a source's graph at 2048 frames), then small ones for good.
  TwoClocks clocks(100.0);
  clocks.run_until(1.0, 2048, 1e9);
  const double while_large = clocks.figures().last;
  clocks.run_until(60.0, 128, 30.0);
  const auto& figures = clocks.figures();
  std::printf("latency %.0f frames in large blocks, %.0f to %.0f once they have stopped\n",
              while_large, figures.least, figures.most);
  EXPECT_GT(while_large, 2048.0);
  // Within the small blocks' start level (one in, one out) and one block more.
  EXPECT_LE(figures.most, 3.0 * 128.0);
  EXPECT_EQ(figures.gaps, 0u);
}

}  // namespace
}  // namespace tolva
