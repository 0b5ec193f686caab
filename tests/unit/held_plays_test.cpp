// The plays that wait while the output is set up: kept in the order they came, within a bound.

#include "sound_thread/held_plays.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "console_capture.hpp"

namespace tolva {
namespace {

using namespace std::chrono_literals;

// The banks of the plays, in the order they are taken.
std::vector<std::size_t> taken_banks(HeldPlays& held) {
  std::vector<std::size_t> banks;
  while (auto play = held.take()) banks.push_back(play->bank_index);
  return banks;
}

TEST(HeldPlays, KeepsEveryPlayInTheOrderItCame) {
  HeldPlays held;
  for (const std::size_t bank : {3u, 1u, 2u, 1u}) held.hold(SoundRequest::play_bank(bank));
  EXPECT_EQ(taken_banks(held), (std::vector<std::size_t>{3, 1, 2, 1}));
  EXPECT_TRUE(held.empty());
}

TEST(HeldPlays, PastItsBoundDropsTheOldestAndSaysSo) {
  testing::ConsoleCapture console;
  HeldPlays held;
  for (std::size_t bank = 0; bank < HeldPlays::kMaxHeld + 2; ++bank) {
    held.hold(SoundRequest::play_bank(bank));
  }
  EXPECT_EQ(console.err(),
            (std::vector<std::string>{
                "SoundThread: Dropping play_bank 0: 32 newer plays wait for the sound output",
                "SoundThread: Dropping play_bank 1: 32 newer plays wait for the sound output"}));
  const auto banks = taken_banks(held);
  ASSERT_EQ(banks.size(), HeldPlays::kMaxHeld);
  EXPECT_EQ(banks.front(), 2u);
  EXPECT_EQ(banks.back(), HeldPlays::kMaxHeld + 1);
}

TEST(HeldPlays, DropsOnlyThePlaysThatWaitedTooLongAndSaysEach) {
  testing::ConsoleCapture console;
  HeldPlays held;
  const auto now = SoundClock::now();
  held.hold(SoundRequest::play_bank(0), now - 4s);
  held.hold(SoundRequest::cut(), now - 4s);
  held.hold(SoundRequest::play_bank(1), now - 1s);
  held.drop_older_than(3s, now);
  EXPECT_EQ(console.err(),
            std::vector<std::string>{
                "SoundThread: Dropping play_bank 0: the sound output did not come within 3 s"});
  EXPECT_EQ(taken_banks(held), std::vector<std::size_t>{1});
}

// A play taken to be served and held again (the output went back to being set up) keeps its
// place before the later ones, and its own press time.
TEST(HeldPlays, APlayHeldAgainWhileServedGoesBackToTheFront) {
  testing::ConsoleCapture console;
  HeldPlays held;
  const auto now = SoundClock::now();
  held.hold(SoundRequest::play_bank(0), now - 2s);
  held.hold(SoundRequest::play_bank(1), now);
  const auto first = held.take();
  ASSERT_TRUE(first);
  held.hold(*first);
  held.forget_taken();
  held.hold(SoundRequest::play_bank(2), now);
  held.drop_older_than(1s, now);
  EXPECT_EQ(taken_banks(held), (std::vector<std::size_t>{1, 2}))
      << "the play held again lost its press time";
}

TEST(HeldPlays, AReleaseDropsThePlaysOfItsBankOnly) {
  HeldPlays held;
  for (const std::size_t bank : {1u, 2u, 1u}) held.hold(SoundRequest::play_bank(bank));
  held.drop_bank(1);
  EXPECT_EQ(taken_banks(held), std::vector<std::size_t>{2});
}

}  // namespace
}  // namespace tolva
