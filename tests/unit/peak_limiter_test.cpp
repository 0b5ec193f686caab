// The output stage's limiter on its own: frames in, frames out.

#include "mix/peak_limiter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace tolva::audio {
namespace {

// Exactly 1.0 and -1.0 still count as within full scale. The comparisons are exact, so the values
// must come back bit for bit, not scaled by a gain close to 1.
TEST(PeakLimiter, LeavesASumWithinFullScaleUntouched) {
  PeakLimiter limiter(48000);
  std::vector<float> values = {1.0f, -1.0f, 0.5f, -0.999f, 0.0f};
  const auto before = values;
  limiter.process(values.data(), values.size(), 1, true);
  EXPECT_EQ(values, before);
  EXPECT_EQ(limiter.gain(), 1.0f);
}

TEST(PeakLimiter, BringsAPeakToFullScaleOnItsOwnFrameWithoutClipping) {
  PeakLimiter limiter(48000);
  std::vector<float> values = {0.5f, 0.25f, 3.0f, -1.5f, 0.75f, -0.5f};  // stereo
  // The second argument counts frames, not values: six values in two channels make 3 frames. The
  // peak of frame 1 is 3.0, so both its channels are scaled by 1/3 and -1.5 becomes -0.5.
  limiter.process(values.data(), 3, 2, true);
  EXPECT_FLOAT_EQ(values[2], 1.0f);
  EXPECT_FLOAT_EQ(values[3], -0.5f);  // the frame keeps its shape: scaled, not clipped
  EXPECT_LT(values[4], 0.75f);        // the gain recovers over the release, not at once
  EXPECT_LE(std::fabs(values[4]), 1.0f);
}

TEST(PeakLimiter, RecoversWithinAFewReleaseTimes) {
  PeakLimiter limiter(48000);
  std::vector<float> loud = {4.0f};
  limiter.process(loud.data(), 1, 1, true);
  EXPECT_FLOAT_EQ(limiter.gain(), 0.25f);
  // Twenty release times must cover the hold as well as the release. The gain has to arrive at
  // exactly 1.0, not just near it, for the last 0.1 to pass unchanged.
  std::vector<float> quiet(static_cast<std::size_t>(48000 * kLimiterReleaseSeconds * 20), 0.1f);
  limiter.process(quiet.data(), quiet.size(), 1, true);
  EXPECT_EQ(limiter.gain(), 1.0f);
  EXPECT_EQ(quiet.back(), 0.1f);
}

TEST(PeakLimiter, HoldsTheGainThroughTheHoldAndOnlyThenReleases) {
  PeakLimiter limiter(48000);
  std::vector<float> loud = {2.0f};
  limiter.process(loud.data(), 1, 1, true);
  const auto hold = static_cast<std::size_t>(48000 * kLimiterHoldSeconds);
  std::vector<float> quiet(hold, 0.1f);
  // Gain and hold carry over from one call to the next, so the peak in the earlier buffer still
  // halves this one: 0.1 becomes 0.05.
  limiter.process(quiet.data(), quiet.size(), 1, true);
  EXPECT_EQ(limiter.gain(), 0.5f) << "held for the whole hold";
  EXPECT_EQ(quiet.back(), 0.05f);
  std::vector<float> after(10, 0.1f);
  limiter.process(after.data(), after.size(), 1, true);
  EXPECT_GT(limiter.gain(), 0.5f) << "released after it";
}

// Each peak of a sustained overload renews the hold: the gain stays where the first peak put it
// instead of swinging back up between peaks.
TEST(PeakLimiter, ASustainedOverloadKeepsOneSteadyGain) {
  PeakLimiter limiter(48000);
  // A little shorter than the hold, so the next peak lands before the release starts. At gain 0.5
  // a peak of 2.0 comes out at exactly 1.0; it must renew the hold although it needs no further
  // reduction.
  const auto period = static_cast<std::size_t>(48000 * kLimiterHoldSeconds * 0.9);
  for (int round = 0; round < 20; ++round) {
    std::vector<float> values(period, 0.2f);
    values.front() = 2.0f;
    limiter.process(values.data(), values.size(), 1, true);
    ASSERT_EQ(limiter.gain(), 0.5f) << "round " << round;
  }
}

TEST(PeakLimiter, NothingThatIsNotAFiniteNumberLeavesIt) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (const bool engaged : {false, true}) {
    // A fresh limiter for each mode, so no gain or hold carries over from the other.
    PeakLimiter limiter(48000);
    std::vector<float> values = {nan, 0.5f, inf, -inf, -nan, 0.25f};  // stereo
    limiter.process(values.data(), 3, 2, engaged);
    // NaN becomes silence and an infinity full scale with its sign. Neither may count as a peak: a
    // gain derived from infinity would silence the finite values beside it.
    EXPECT_EQ(values, (std::vector<float>{0.0f, 0.5f, 1.0f, -1.0f, 0.0f, 0.25f})) << engaged;
    EXPECT_EQ(limiter.gain(), 1.0f) << engaged << ": the sound around them keeps its level";
  }
}

TEST(PeakLimiter, NotEngagedItOnlyClampsAsTheOutputAlwaysDid) {
  PeakLimiter limiter(48000);
  std::vector<float> values = {1.5f, -2.0f, 0.5f};
  // Each value is clamped by itself, so 0.5 stays as it is even right after the peaks.
  limiter.process(values.data(), values.size(), 1, false);
  EXPECT_EQ(values, (std::vector<float>{1.0f, -1.0f, 0.5f}));
  EXPECT_EQ(limiter.gain(), 1.0f);
}

}  // namespace
}  // namespace tolva::audio
